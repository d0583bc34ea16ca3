/*
 * Gives security group templates and their rules keyed access by forwarding to the dynamic base
 * classes, whose lookup errors pass through unchanged.
 */
#include "crvapi/schemas/securitygroup/template.h"

namespace crvapi::schemas::securitygroup {

Result<std::string> Rule::Get(std::string_view key) const { return GetStr(key); }
void Rule::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

Result<std::string> Template::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Template::GetI(std::string_view key) const { return GetInt(key); }
void Template::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

Rule Template::AddRule() { return Rule(AddTypedVector("RULE")); }

std::vector<Rule> Template::GetRules() const {
  std::vector<Rule> out;
  // The move hands over the handle, not the pairs, so editing a returned Rule still changes this
  // template.
  for (auto& v : ShareVectors("RULE")) out.emplace_back(std::move(v));
  return out;
}

}  // namespace crvapi::schemas::securitygroup
