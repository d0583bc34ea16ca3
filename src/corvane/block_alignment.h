// Which stored block each planned block of a list stands for (a machine's or
// template's NICs and disks). The host pairs nested blocks by position, so a
// block taken out of the middle of a list moves every later one; and blocks
// that declare the same members are told apart only by where they stand
// among the others. The pairing therefore keeps the order of both lists: a
// planned block never goes over a stored one that comes before the stored
// block of an earlier planned one.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace corvane {

// Pairs each of `planned` blocks with at most one of `stored` blocks, in the
// order of both lists. `score(i, j)` says how well planned block i continues
// stored block j (0: it cannot; higher: closer). The pairing taken has the
// largest total score and, among those, keeps the pairs nearest their own
// positions (so that of two identical stored blocks the one at the planned
// block's position stays). Gives per planned block the index of its stored
// block, or -1 for a new block.
std::vector<int> alignBlocks(size_t planned, size_t stored, const std::function<int(size_t, size_t)>& score);

}  // namespace corvane
