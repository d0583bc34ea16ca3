// Numbers and lists of IDs: decimal parsing of a whole text, the joined form
// of a list, and the difference of two ID lists. Pure functions; safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/diagnostics.h"
#include "plugin/value.h"

namespace corvane {

// Decimal numbers, the whole text. Errors: `cannot parse "<text>" as an
// integer: invalid syntax` or `...: value out of range`.
plugin::Result<uint64_t> ParseUint64(std::string_view text);
plugin::Result<int64_t> ParseInt64(std::string_view text);

// A list of IDs as the cloud's templates keep it, joined by ",": the pieces
// in order, empty pieces skipped ("0,,5" is 0, 5; the empty text is no ID).
// A piece that is not a decimal integer fails the whole list with the
// parser's error, so that a reader shows the value as absent instead of
// inventing an ID.
plugin::Result<std::vector<int64_t>> parseIDList(std::string_view text);
// The IDs as a list value of numbers, in the given order.
plugin::Value intListValue(const std::vector<int64_t>& ids);

// The one writer of ID lists, the reverse of parseIDList: the IDs in order,
// in decimal, joined by `sep` ("," as the cloud's templates keep them, ", " in
// messages); no ID gives the empty text. A list value's elements are its
// numbers (the schema's ID lists hold whole numbers); an element that is
// no known number is no ID and is left out.
std::string joinIDs(const std::vector<int64_t>& ids, std::string_view sep = ",");
std::string joinIDs(const plugin::Value& list, std::string_view sep = ",");

// (IDs to add, IDs to remove): the elements of `new_list` missing from `old_list` in the
// new list's order, and the elements of `old_list` missing from `new_list` in the old
// list's order. Equal lists give two empty results.
std::pair<std::vector<int64_t>, std::vector<int64_t>> getAddDelIntList(const std::vector<int64_t>& new_list,
                                                                       const std::vector<int64_t>& old_list);

}  // namespace corvane
