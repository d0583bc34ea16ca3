/*
 * Makes closures that test one attribute value and gather the faults as messages in a
 * ValidateResult. Each closure owns its limits and lists, so it can outlive the call that made it.
 * The checks made here let null, unknown and wrongly typed values pass without a message. The
 * byte-level work is in isTemplateKey and unstorableText; the closures put the attribute or key in
 * front of the reason these give. withNameCheck is different in that it wraps a check already
 * present in a schema entry.
 */
#include "corvane/validators.h"

#include <limits>
#include <map>

#include <fmt/format.h>

#include "corvane/kinds.h"
#include "corvane/values.h"
#include "crvapi/dynamic/dyntemplate.h"

namespace corvane {

bool isTemplateKey(std::string_view key) {
  // The cloud's parser reads a key only from a letter or `_` on.
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Stops at the first fault, so a text with several gets one message. The answer has no subject,
// because callers write it after the name of the attribute or key. The index moves by whole
// characters and so stands on a lead byte at the start of each round.
std::string unstorableText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
        return fmt::format("holds the control character {}, which the cloud cannot store as written (only tab and "
                           "line feed can be kept)",
                           Quote(std::string(1, static_cast<char>(c))));
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: decoded, so that a non-character is named by its code point.
    const size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The shift leaves the payload bits of the lead byte: for three bytes, 0x7F >> 3 is 0x0F. The
    // euro sign, E2 82 AC, starts as 0x2 and grows to 0x82 and then 0x20AC as each further byte
    // adds six bits.
    uint32_t cp = len == 0 ? 0 : c & (0x7Fu >> len);
    // A sequence cut off by the end of the text is invalid from the start, which keeps the loop
    // from reading past the view.
    bool valid = len != 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // The right bit pattern is not enough: overlong forms, surrogates and values above U+10FFFF
    // are refused too. C0 80 decodes to 0, which is below 0x80 and so must not take two bytes.
    valid = valid && !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                       cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF));
    if (!valid) {
      return fmt::format("holds a byte sequence that is not UTF-8 at byte {}, which the cloud cannot store", i);
    }
    // The 66 non-characters: U+FDD0 to U+FDEF and the last two code points of every plane.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) {
      // The mask in the test drops the plane number and the lowest bit, so U+1FFFE and U+1FFFF
      // match just as U+FFFE and U+FFFF do.
      return fmt::format("holds the non-character U+{:04X}, which the cloud cannot store as written", cp);
    }
    i += len;
  }
  return "";
}

namespace {

bool IsKnownText(const plugin::Value& v) {
  return v.IsKnown() && !v.IsNull() && v.type().kind() == plugin::Type::Kind::kString;
}
bool IsKnownNumber(const plugin::Value& v) { return v.IsKnown() && !v.IsNull() && v.IsNumber(); }

}  // namespace

plugin::ValidateFunc validateText(bool non_empty) {
  return [non_empty](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownText(v)) return r;
    const std::string& text = v.AsString();
    if (non_empty && text.empty()) r.errors.push_back(fmt::format("{} must not be empty", key));
    if (std::string why = unstorableText(text); !why.empty()) r.errors.push_back(fmt::format("{} {}", key, why));
    return r;
  };
}

plugin::ValidateFunc validateName() {
  return [](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownText(v)) return r;
    const std::string& text = v.AsString();
    if (text.find_first_of("\n\r") != std::string::npos) r.errors.push_back(fmt::format("{} must not hold a line break", key));
    if (text.find('\t') != std::string::npos) r.errors.push_back(fmt::format("{} must not hold a tab", key));
    size_t characters = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one for each character: é
    // is C3 A9 and adds 1.
    for (unsigned char ch : text) characters += (ch & 0xC0) != 0x80;
    if (characters > kMaxNameLength) {
      r.errors.push_back(fmt::format("{} is {} characters long; the cloud takes at most {}", key, characters,
                                     kMaxNameLength));
    }
    return r;
  };
}

// A resource whose `name` is absent or not a string comes back as it was. Applying this twice to
// one resource would report each name fault twice, since the second wrapper calls the first.
plugin::Resource withNameCheck(plugin::Resource r) {
  auto it = r.Schema.find("name");
  if (it == r.Schema.end() || it->second.Type != plugin::ValueType::TypeString) return r;
  // The capture copies the attribute's old check before the assignment replaces it, so the new
  // check calls the old one and not itself.
  it->second.ValidateFunc = [own = it->second.ValidateFunc, check = validateName()](const plugin::Value& v,
                                                                                     const std::string& key) {
    plugin::ValidateResult out = check(v, key);
    if (own) {
      plugin::ValidateResult more = own(v, key);
      out.errors.insert(out.errors.end(), more.errors.begin(), more.errors.end());
      out.warnings.insert(out.warnings.end(), more.warnings.begin(), more.warnings.end());
    }
    return out;
  };
  return r;
}

plugin::ValidateFunc validateIntAtLeast(int64_t at_least) {
  // The upper bound still matters for numbers outside the 64-bit range: 1e20 is refused as too
  // large.
  return validateIntBetween(at_least, std::numeric_limits<int64_t>::max());
}

plugin::ValidateFunc validateIntBetween(int64_t at_least, int64_t at_most) {
  return [at_least, at_most](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownNumber(v)) return r;
    const std::string shown = v.NumberText();
    // A number beyond the 64-bit range arrives as text or as a float.
    const bool below = v.IsInt() ? v.AsInt() < at_least : v.AsFloat() < static_cast<double>(at_least);
    // Integers are compared as integers because a double cannot tell 9007199254740993 from
    // 9007199254740992.
    const bool above = v.IsInt() ? v.AsInt() > at_most : v.AsFloat() > static_cast<double>(at_most);
    if (below) {
      r.errors.push_back(fmt::format("{} must be at least {}, got {}", key, at_least, shown));
    } else if (above) {
      r.errors.push_back(fmt::format("{} must be at most {}, got {}", key, at_most, shown));
    }
    return r;
  };
}

plugin::ValidateFunc validateFloatAbove(double above) {
  return [above](const plugin::Value& v, const std::string& key) {
    plugin::ValidateResult r;
    if (!IsKnownNumber(v)) return r;
    // The negated comparison also refuses NaN, which is not greater than anything. A value equal
    // to the bound is refused as well.
    if (!(v.AsFloat() > above)) {
      r.errors.push_back(fmt::format("{} must be greater than {}, got {}", key, above, v.NumberText()));
    }
    return r;
  };
}

plugin::ValidateFunc validateOneOf(std::string what, std::vector<std::string> allowed) {
  return [what = std::move(what), allowed = std::move(allowed)](const plugin::Value& v, const std::string&) {
    plugin::ValidateResult r;
    // inArray gives an index, and a match on the first entry is 0, hence the comparison with 0
    // instead of a plain truth test.
    if (!IsKnownText(v) || inArray(v.AsString(), allowed) >= 0) return r;
    std::string list;
    for (size_t i = 0; i < allowed.size(); ++i) list += (i ? "," : "") + allowed[i];
    r.errors.push_back(fmt::format("{} {} must be one of: {}", what, Quote(v.AsString()), list));
    return r;
  };
}

// Works in two passes: the first checks each entry and groups the accepted keys by their
// upper-case form, the second reports the groups that hold more than one key. An unknown value
// inside a known map does not stop its key from being checked.
plugin::ValidateFunc validateTemplateKeyMap(std::string what, std::vector<std::string> reserved) {
  return [what = std::move(what), reserved = std::move(reserved)](const plugin::Value& m, const std::string& attr) {
    plugin::ValidateResult r;
    if (!m.IsKnown() || m.IsNull() || m.type().kind() != plugin::Type::Kind::kMap) return r;
    std::map<std::string, std::vector<std::string>> by_upper;  // keys are sorted within each group
    for (const auto& [key, value] : m.entries()) {
      const std::string upper = crvapi::dynamic::ToUpper(key);
      if (!isTemplateKey(key)) {
        r.errors.push_back(fmt::format("{}: the {} key {} is not a template key: use letters, digits and _ only, starting with a letter or _",
                                       attr, what, Quote(key)));
        continue;
      }
      // The upper-cased key is looked up as it is, so entries of `reserved` must be in upper case
      // to match. kCreateTokenKey is refused whether or not the caller lists it.
      if (inArray(upper, reserved) >= 0 || upper == kCreateTokenKey) {
        r.errors.push_back(fmt::format("{}: the {} key {} names the template key {}, which the resource or the "
                                       "cloud uses itself; use another key",
                                       attr, what, Quote(key), upper));
        continue;
      }
      // Refused keys never get this far, so they are not reported a second time as duplicates. The
      // keys Tag and tag both land in the group TAG.
      by_upper[upper].push_back(key);
      if (IsKnownText(value)) {
        if (std::string why = unstorableText(value.AsString()); !why.empty()) {
          r.errors.push_back(fmt::format("{}: the value of {} {}", attr, Quote(key), why));
        }
      }
    }
    for (const auto& [upper, keys] : by_upper) {
      if (keys.size() < 2) continue;
      std::string names;
      for (size_t i = 0; i < keys.size(); ++i) {
        // Puts "and" before the last key and commas between the others: "TAG", "Tag" and "tag".
        if (i > 0) names += i + 1 == keys.size() ? " and " : ", ";
        names += Quote(keys[i]);
      }
      r.errors.push_back(
          fmt::format("{}: keys {} name the same template key {}; keep one of them", attr, names, upper));
    }
    return r;
  };
}

}  // namespace corvane
