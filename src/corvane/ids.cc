/*
 * Turns decimal text into 64-bit numbers and moves ID lists between their forms: joined text, a
 * vector and a list value. Both parsers check the characters first and convert afterwards, so the
 * kind of error does not depend on how far the conversion got. parseIDList sends each piece
 * through ParseInt64, and both joinIDs forms end in the vector one. Nothing here keeps state
 * between calls.
 */
#include "corvane/ids.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "corvane/values.h"

namespace corvane {

namespace {

plugin::Error ParseError(std::string_view text, const char* why) {
  return plugin::Error{fmt::format("cannot parse {} as an integer: {}", Quote(text), why)};
}

}  // namespace

plugin::Result<uint64_t> ParseUint64(std::string_view text) {
  if (text.empty()) return ParseError(text, "invalid syntax");
  // Digits are checked before the range, so a long number followed by a letter is reported as
  // invalid syntax, not as out of range. A sign is refused here, even "+", unlike in ParseInt64.
  for (char c : text) {
    if (c < '0' || c > '9') return ParseError(text, "invalid syntax");
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) return ParseError(text, "value out of range");
  if (ec != std::errc() || ptr != text.data() + text.size()) return ParseError(text, "invalid syntax");
  return v;
}

plugin::Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return ParseError(text, "invalid syntax");
  for (char c : digits) {
    if (c < '0' || c > '9') return ParseError(text, "invalid syntax");
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)ptr;
  // The negative side reaches one further: "-9223372036854775808" has the magnitude 2^63 and
  // passes, while the same digits without the sign are out of range.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) return ParseError(text, "value out of range");
  // Negating in unsigned arithmetic avoids signed overflow for the magnitude 2^63, which has no
  // positive int64_t.
  if (negative) return static_cast<int64_t>(~magnitude + 1);
  return static_cast<int64_t>(magnitude);
}

std::string joinIDs(const std::vector<int64_t>& ids, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out.append(sep);
    out += std::to_string(ids[i]);
  }
  return out;
}

std::string joinIDs(const plugin::Value& list, std::string_view sep) {
  std::vector<int64_t> ids;
  if (list.IsKnown() && !list.IsNull()) {
    for (const plugin::Value& e : list.elements()) {
      if (e.IsNumber()) ids.push_back(e.AsInt());
    }
  }
  return joinIDs(ids, sep);
}

plugin::Result<std::vector<int64_t>> parseIDList(std::string_view text) {
  std::vector<int64_t> ids;
  std::string_view rest = text;
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a further comma, substr takes the whole rest, which makes it the last piece.
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) {
      ASSIGN_OR_RETURN(int64_t id, ParseInt64(piece));
      ids.push_back(id);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

plugin::Value intListValue(const std::vector<int64_t>& ids) {
  std::vector<plugin::Value> out;
  out.reserve(ids.size());
  for (int64_t id : ids) out.push_back(plugin::Value::Int(id));
  return plugin::Value::List(plugin::Type::Number(), std::move(out));
}

std::pair<std::vector<int64_t>, std::vector<int64_t>> getAddDelIntList(const std::vector<int64_t>& new_list,
                                                                       const std::vector<int64_t>& old_list) {
  // Duplicates are kept: new 5, 5 against an empty old list adds 5 twice. For new 3, 1 and old 1,
  // 2 the result is add 3, remove 2.
  auto missing_from = [](const std::vector<int64_t>& from, const std::vector<int64_t>& in) {
    std::vector<int64_t> out;
    for (int64_t id : from) {
      if (std::find(in.begin(), in.end(), id) == in.end()) out.push_back(id);
    }
    return out;
  };
  return {missing_from(new_list, old_list), missing_from(old_list, new_list)};
}

}  // namespace corvane
