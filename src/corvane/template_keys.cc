/*
 * Carries attributes kept as single template pairs between the resource data and an entity's
 * template. Writes and updates get their text from KeyText, and reads convert the last pair with
 * the key through KeyValue, so the two switches must agree on the format of each conversion. The
 * functions keep no state between calls.
 */
#include "corvane/template_keys.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "corvane/ids.h"
#include "corvane/validators.h"

namespace corvane {

const TemplateKey kDescriptionKey{"description", "DESCRIPTION", KeyConv::kText, WhenAbsent::kRemove};

plugin::Schema descriptionSchema(std::string description) {
  plugin::Schema s;
  s.Type = plugin::ValueType::TypeString;
  s.Optional = true;
  s.Description = std::move(description);
  s.ValidateFunc = validateText(false);
  return s;
}

namespace {

// The pair text of a set attribute, or nullopt when the attribute is not set.
std::optional<std::string> KeyText(const plugin::ResourceAccessor& d, const TemplateKey& k) {
  auto [v, set] = d.GetOk(k.attr);
  if (!set) return std::nullopt;
  switch (k.conv) {
    case KeyConv::kText: return v.AsString();
    case KeyConv::kInt: return std::to_string(v.AsInt());
    // Always six decimals, so 0.5 is written as "0.500000".
    case KeyConv::kCPU: return fmt::format("{:.6f}", v.AsFloat());
    case KeyConv::kIDs: return joinIDs(v);
  }
  return std::nullopt;
}

// The attribute value of a pair text; null when the text does not convert.
plugin::Value KeyValue(const std::string& text, KeyConv conv) {
  switch (conv) {
    case KeyConv::kText: return plugin::Value::String(text);
    case KeyConv::kInt: {
      auto n = ParseInt64(text);
      return n.ok() ? plugin::Value::Int(n.value()) : plugin::Value();
    }
    case KeyConv::kCPU: {
      char* end = nullptr;
      // Cleared first because strtod reports a range error through errno and leaves an older value
      // in place on success.
      errno = 0;
      const double f = std::strtod(text.c_str(), &end);
      // The whole text must be consumed: "2x" stops early and reads as null. Empty text is tested
      // apart, since its end pointer already equals the end of the text.
      if (text.empty() || end != text.c_str() + text.size() || errno != 0) return plugin::Value();
      return plugin::Value::Float(f);
    }
    case KeyConv::kIDs: {
      auto ids = parseIDList(text);
      return ids.ok() ? intListValue(ids.value()) : plugin::Value();
    }
  }
  return plugin::Value();
}

}  // namespace

void addTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                     const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) {
    if (auto text = KeyText(d, k)) (void)tpl.AddPair(k.key, *text);
  }
}

bool updateTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                        const std::vector<TemplateKey>& keys) {
  bool changed = false;
  for (const TemplateKey& k : keys) {
    if (!d.HasChange(k.attr)) continue;
    changed = true;
    // Deleting comes before the lookup, so an attribute that became unset leaves no pair behind.
    tpl.Del(k.key);
    if (auto text = KeyText(d, k)) (void)tpl.AddPair(k.key, *text);
  }
  return changed;
}

plugin::Status readTemplateKeys(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                                const std::vector<TemplateKey>& keys) {
  for (const TemplateKey& k : keys) {
    if (d.schema().count(k.attr) == 0) continue;
    auto pairs = tpl.GetPairs(k.key);
    plugin::Value v = pairs.empty() ? plugin::Value() : KeyValue(pairs.back()->Value, k.conv);
    // An unconvertible text is treated like a missing pair: kCloud keeps the attribute, kRemove
    // sets it to null.
    if (v.IsNull() && k.absent == WhenAbsent::kCloud) continue;
    RETURN_IF_ERROR(d.Set(k.attr, v));
  }
  return {};
}

std::vector<std::string> keysOf(const std::vector<TemplateKey>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const TemplateKey& k : keys) out.emplace_back(k.key);
  return out;
}

}  // namespace corvane
