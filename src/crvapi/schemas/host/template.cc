/*
 * Forwards the keyed accessors to the inherited template model; Add drops AddPair's result, so its
 * callers get no failure report.
 */
#include "crvapi/schemas/host/template.h"

namespace crvapi::schemas::host {

Result<std::string> Template::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Template::GetI(std::string_view key) const { return GetInt(key); }
void Template::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

}  // namespace crvapi::schemas::host
