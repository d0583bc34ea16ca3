/*
 * Forwards keyed access to the inherited template model and adds a setter for the TYPE pair.
 */
#include "crvapi/schemas/image/template.h"

namespace crvapi::schemas::image {

Result<std::string> Template::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Template::GetI(std::string_view key) const { return GetInt(key); }
void Template::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

void Template::SetType(std::string_view type) {
  // With two TYPE pairs neither is changed and a third is added.
  auto pairs = GetPairs("TYPE");
  if (pairs.size() == 1) {
    pairs.front()->Value = std::string(type);
    return;
  }
  (void)AddPair("TYPE", type);
}

}  // namespace crvapi::schemas::image
