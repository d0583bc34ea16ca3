// Internal to the template model: the test that tells whether upper-casing
// would change a text, shared by ToUpper and the readers of keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace crvapi::dynamic {

// Whether the bytes of `w` hold an ASCII lower-case letter or a byte above
// 0x7F: per byte, the high bit of (b + 0x1F) & ~(b + 0x05) is set exactly for
// 0x61..0x7A when b < 0x80 (no carry crosses bytes then).
inline bool WordHasLowerOrHigh(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  if ((w & kHigh) != 0) return true;
  const std::uint64_t above_60 = w + 0x1F1F1F1F1F1F1F1FULL;  // high bit: b >= 0x61
  const std::uint64_t above_7a = w + 0x0505050505050505ULL;  // high bit: b >= 0x7B
  return (above_60 & ~above_7a & kHigh) != 0;
}

// Whether `text` holds an ASCII lower-case letter or a byte above 0x7F,
// eight bytes at a time; the last word overlaps the one before it instead of
// a loop over the bytes left, and a text of 4 to 7 bytes is read as two
// overlapping halves.
inline bool HasLowerOrHigh(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (WordHasLowerOrHigh(w)) return true;
    }
    std::memcpy(&w, p + n - 8, 8);
    return WordHasLowerOrHigh(w);
  }
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return WordHasLowerOrHigh(lo | (static_cast<std::uint64_t>(hi) << 32));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b >= 0x80 || (b >= 'a' && b <= 'z')) return true;
  }
  return false;
}

}  // namespace crvapi::dynamic
