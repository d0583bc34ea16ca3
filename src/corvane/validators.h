// The checks made at plan that need no cloud call: template keys and texts
// the cloud can store, numbers in range, and maps whose keys become template
// keys. Each returns a validation for a schema entry; the messages name the
// attribute's key. Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/provider.h"
#include "plugin/schema.h"

namespace corvane {

// Whether `key` can stand as a key of the template text: one or more ASCII
// letters, digits and `_`, not starting with a digit (the cloud's parser
// refuses that). Anything else (a quote, `=`, `[`, a line break, a space)
// would end the key early and add pairs of its own.
bool isTemplateKey(std::string_view key);
// Why the cloud cannot store `text` as written (a NUL or another control
// character but tab and line feed, a Unicode non-character such as U+FFFE,
// or bytes that are not UTF-8: the cloud refuses or replaces them, and the
// value never reads back), or the empty text when it can.
std::string unstorableText(std::string_view text);

// The validation of a text attribute: refuses what unstorableText refuses and,
// with `non_empty`, the empty text ("<key> must not be empty").
plugin::ValidateFunc validateText(bool non_empty);

// The longest name the cloud takes, in characters.
inline constexpr size_t kMaxNameLength = 128;
// The check of an entity's name: no line break, no tab, at most
// kMaxNameLength characters (UTF-8 counted by character). The cloud refuses
// such a name only when the entity is made, so the plan refuses it first.
plugin::ValidateFunc validateName();
// `r` with validateName added to its `name` attribute (before the checks the
// attribute has of its own).
plugin::Resource withNameCheck(plugin::Resource r);
// The validation of an integer (`at_least`) and of a number (`above`): "<key>
// must be at least N, got V" / "<key> must be greater than N, got V".
plugin::ValidateFunc validateIntAtLeast(int64_t at_least);
plugin::ValidateFunc validateIntBetween(int64_t at_least, int64_t at_most);
plugin::ValidateFunc validateFloatAbove(double above);

// The validation of a text that must be one of `allowed` (compared exactly):
// `<what> "<value>" must be one of: A,B,C`, naming the value refused.
// Unknown and null values are left to the apply.
plugin::ValidateFunc validateOneOf(std::string what, std::vector<std::string> allowed);

// The validation of a map whose keys become template keys (tags, context).
// `what` names an entry in messages ("tag", "context variable"). Refused:
// a key that is not a template key; a key whose upper-case form is one of
// `reserved` (the keys the resource, or the cloud, uses itself); keys that differ only in
// letter case (they name one template key); a value that unstorableText
// refuses. One message per fault, each naming the key.
plugin::ValidateFunc validateTemplateKeyMap(std::string what, std::vector<std::string> reserved);

}  // namespace corvane
