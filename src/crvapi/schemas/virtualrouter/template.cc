/*
 * Gives keyed access to a virtual router template and hands out its NIC vectors as shared handles.
 */
#include "crvapi/schemas/virtualrouter/template.h"

namespace crvapi::schemas::virtualrouter {

Result<std::string> Template::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Template::GetI(std::string_view key) const { return GetInt(key); }
void Template::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

shared::NIC Template::AddNIC() { return shared::NIC(AddTypedVector("NIC")); }

// Writing through a returned NIC changes this template, even though the method is const.
std::vector<shared::NIC> Template::GetNICs() const {
  std::vector<shared::NIC> out;
  for (auto& v : ShareVectors("NIC")) out.emplace_back(std::move(v));
  return out;
}

}  // namespace crvapi::schemas::virtualrouter
