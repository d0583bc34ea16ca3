// Heap accounting for the benchmarks that report peak memory: replaces the
// global operator new and delete of the program that includes it (include it
// from exactly one file of a benchmark program). Counting is off until a
// measuring child process sets g_counting.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Heap accounting, switched on only in the child process that measures memory
// (it would slow down the timed runs). Signed: the child also frees blocks it
// inherited uncounted, which only lowers the level.
bool g_counting = false;
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* CountingMalloc(std::size_t n) {
  void* p = std::malloc(n);
  if (g_counting && p != nullptr) {
    const long long size = static_cast<long long>(malloc_usable_size(p));
    const long long now = g_live.fetch_add(size) + size;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}
void CountingFree(void* p) {
  if (g_counting && p != nullptr) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

// The replacements below pair malloc and free themselves; GCC cannot see that
// through inlining and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  void* p = CountingMalloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { CountingFree(p); }
void operator delete[](void* p) noexcept { CountingFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountingFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountingFree(p); }
