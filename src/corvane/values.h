// Small conversions of values: the default printed form of a host value,
// whether a value counts as empty, a text quoted for a message, and the
// index of a text in a list. Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/value.h"

namespace corvane {

// The index of the first element equal to `text` (bytes compared), or -1.
int inArray(std::string_view text, const std::vector<std::string>& list);
// The texts joined by `sep`, unchanged ("a, b" for a message).
std::string joinTexts(const std::vector<std::string>& texts, std::string_view sep);

// The default printed form of a value: numbers in decimal (shortest exact
// form), texts unchanged, true/false, lists and sets as "[a b]", maps and
// objects as "map[k:v k2:v2]" (keys in order), null as "<nil>".
std::string DefaultForm(const plugin::Value& v);

// Whether a value counts as empty, by its kind: numbers when 0, texts and
// collections when they have no elements, null when null; booleans and
// records never.
bool isEmptyValue(const plugin::Value& v);

// `text` in double quotes with the escapes \" \\ \n \t ... and \xNN for other
// control bytes: the form messages use to quote a key or a value.
std::string Quote(std::string_view text);

}  // namespace corvane
