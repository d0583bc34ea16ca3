// Text helpers of the template model: upper-casing of keys, number texts and
// base64.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/dynamic/upper.h"

namespace crvapi::dynamic {
namespace {

// Simple upper-case mapping of the letters below U+0800 that have one.
char32_t UpperRune(char32_t c) {
  // Cases run in ascending order of code point, and a code point that no case maps comes back
  // unchanged, so the caller needs no test for whether c is a letter.
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c == 0xB5) return 0x39C;  // micro sign -> capital mu
  // 0xF7 is the division sign: subtracting 0x20 would turn it into 0xD7, the multiplication sign.
  // 0xDF lies below the range and stays as it is, having no single-letter capital here.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return U'I';
    if (c == 0x17F) return U'S';
    // Must come before the parity rule below, which would turn 0x149 into 0x148, a different
    // letter.
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178) return c;
    // Capitals and small letters alternate in this block, but which parity is the capital depends
    // on the range: 0x13A gives 0x139 here, while 0x101 gives 0x100 by the last return.
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper) return (c % 2 == 0) ? c - 1 : c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  if (c >= 0x370 && c <= 0x3FF) {  // Greek
    // Tested apart because subtracting 0x20 would give 0x3A2, which is no letter; both small
    // sigmas share the capital 0x3A3.
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c >= 0x3CD && c <= 0x3CE) return c - 0x3F;
    return c;
  }
  if (c >= 0x400 && c <= 0x4FF) {  // Cyrillic
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    // The gap from 0x482 to 0x489 holds a sign and combining marks, which have no case.
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
      return (c % 2 == 1) ? c - 1 : c;
    // Parity flips here, since 0x4C0 is the capital of 0x4CF and shifts the pairs by one: 0x4C2
    // gives 0x4C1.
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x4CF) return 0x4C0;
    return c;
  }
  return c;
}

void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {  // every mapped rune is below U+0800
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void AppendQuotedValue(std::string& out, std::string_view value) {
  // Start of the run not yet copied. Runs between escaped bytes are appended whole, so a"b becomes
  // a\"b. Searching by byte is sound in UTF-8, where neither character occurs inside a longer
  // sequence.
  size_t from = 0;
  for (size_t i = value.find_first_of("\"\\"); i != std::string_view::npos;
       i = value.find_first_of("\"\\", i + 1)) {
    out.append(value.substr(from, i - from));
    out += '\\';
    out += value[i];
    from = i + 1;
  }
  // When the value ends in an escaped byte, from equals its size and substr gives an empty tail.
  out.append(value.substr(from));
}

std::string ToUpper(std::string_view text) {
  // Most keys are upper-case ASCII already: one branch-free pass finds out,
  // and such text is copied as it is.
  if (!HasLowerOrHigh(text)) return std::string(text);
  // Other ASCII text is copied once and changed in place; the first byte
  // above 0x7F hands the rest to the UTF-8 loop below.
  std::string out(text);
  std::size_t i = 0;
  for (; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b >= 0x80) break;
    if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 0x20);
  }
  if (i == out.size()) return out;
  // Keeps the finished ASCII prefix and rebuilds the rest from text, because a mapping may change
  // the length.
  out.resize(i);
  for (; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back((b >= 'a' && b <= 'z') ? static_cast<char>(b - 0x20) : static_cast<char>(b));
      continue;
    }
    // Only two-byte sequences hold letters with a mapping here; anything
    // else (longer sequences, stray bytes) is copied as it is.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // Bytes D0 B0 give 0x430, which maps to 0x410 and is written as D0 90.
      char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) |
                   (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      AppendRune(out, UpperRune(c));
      ++i;
      continue;
    }
    // The continuation bytes of a longer sequence fail the lead-byte test too and arrive here one
    // by one, so the sequence survives whole.
    out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string ShortestFloat(double v) {
  std::array<char, 64> sci{};
  auto [end, ec] = std::to_chars(sci.data(), sci.data() + sci.size(), v, std::chars_format::scientific);
  if (ec != std::errc()) return std::string();
  std::string_view s(sci.data(), static_cast<std::size_t>(end - sci.data()));
  auto e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);  // inf, nan
  // The exponent is taken from the printed digits, so no logarithm can round wrongly at a limit:
  // 0.0001 prints as 1e-04 and goes on to fixed form, 0.00001 stays 1e-05.
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) return std::string(s);
  std::array<char, 64> fix{};
  auto r = std::to_chars(fix.data(), fix.data() + fix.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::string(s);
  return std::string(fix.data(), r.ptr);
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output size, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. The single byte 0x41 gives n = 0x410000, hence QQ==.
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

namespace {
// Six decimals, no exponent; the largest double needs ~320 characters.
template <class F>
std::string Fixed6(F f) {
  std::array<char, 400> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf.data(), r.ptr);
}
}  // namespace

std::string Value::Text() const {
  struct Visitor {
    // A rejected value and an empty text both read as empty here; only rejected() tells them
    // apart.
    std::string operator()(const Rejected&) const { return std::string(); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    // Kept apart from the signed case so that values above the signed 64-bit maximum don't print
    // as negative.
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(float f) const { return Fixed6(f); }
    std::string operator()(double d) const { return Fixed6(d); }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace crvapi::dynamic
