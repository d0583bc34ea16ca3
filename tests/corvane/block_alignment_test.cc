// Which stored NIC or disk each planned block stands for: the order of both
// lists is kept, so a block taken out is the one that leaves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/block_alignment.h"

namespace corvane {
namespace {

// Blocks are letters here: a planned block continues a stored one of the same
// letter exactly (2); a lower-case planned letter continues the upper-case one
// less closely (1, a disk that grows).
std::vector<int> Align(const std::string& planned, const std::string& stored) {
  return alignBlocks(planned.size(), stored.size(), [&](size_t i, size_t j) {
    if (planned[i] == stored[j]) return 2;
    return planned[i] == stored[j] + ('a' - 'A') ? 1 : 0;
  });
}

TEST(AlignBlocks, KeepsTheOrderOfTheConfiguration) {
  const struct {
    const char* what;
    std::string planned, stored;
    std::vector<int> want;
  } cases[] = {
      {"unchanged", "ABA", "ABA", {0, 1, 2}},
      {"the first of two alike taken out", "BA", "ABA", {1, 2}},
      {"the second of two alike taken out", "AB", "ABA", {0, 1}},
      {"two alike side by side: the one at the block's position stays", "A", "AA", {0}},
      {"one added at the end", "AA", "A", {0, -1}},
      {"one added in front of its like", "BA", "A", {-1, 0}},
      {"the middle one taken out", "AC", "ABC", {0, 2}},
      {"one replaced by another", "AXC", "ABC", {0, -1, 2}},
      {"swapped: one of them stays, the other is made again", "BA", "AB", {1, -1}},
      {"an exact match wins over a closer position", "a", "Aa", {1}},
      {"a grown one continues its disk", "a", "A", {0}},
      {"the grown one and its unchanged like", "aA", "AA", {0, 1}},
      {"nothing stored", "AB", "", {-1, -1}},
      {"nothing planned", "", "AB", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Align(c.planned, c.stored), c.want) << c.what;
  }
}

}  // namespace
}  // namespace corvane
