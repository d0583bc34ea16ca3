#include "corvane/block_alignment.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace corvane {

std::vector<int> alignBlocks(size_t planned, size_t stored, const std::function<int(size_t, size_t)>& score) {
  // best[i][j]: the best pairing of planned[i..] with stored[j..], as (total
  // score, minus the summed distance of the pairs' positions).
  using Best = std::pair<int64_t, int64_t>;
  std::vector<std::vector<Best>> best(planned + 1, std::vector<Best>(stored + 1, Best{0, 0}));
  std::vector<std::vector<int>> scores(planned, std::vector<int>(stored, 0));
  for (size_t i = 0; i < planned; ++i) {
    for (size_t j = 0; j < stored; ++j) scores[i][j] = score(i, j);
  }
  auto paired = [&](size_t i, size_t j) {
    const Best& rest = best[i + 1][j + 1];
    const int64_t distance = i > j ? static_cast<int64_t>(i - j) : static_cast<int64_t>(j - i);
    return Best{rest.first + scores[i][j], rest.second - distance};
  };
  for (size_t i = planned; i-- > 0;) {
    for (size_t j = stored; j-- > 0;) {
      Best b = std::max(best[i + 1][j], best[i][j + 1]);
      if (scores[i][j] > 0) b = std::max(b, paired(i, j));
      best[i][j] = b;
    }
  }
  std::vector<int> out(planned, -1);
  size_t i = 0, j = 0;
  while (i < planned && j < stored) {
    if (scores[i][j] > 0 && paired(i, j) == best[i][j]) {
      out[i++] = static_cast<int>(j++);
    } else if (best[i][j + 1] == best[i][j]) {
      ++j;  // stored block j is left by every best pairing from here
    } else {
      ++i;  // planned block i is a new one
    }
  }
  return out;
}

}  // namespace corvane
