// The lookup by name in a large machine pool (full templates, about 4.5 KB per
// machine) against a bare in-place pugixml parse of the same document. The
// lookup asks for the last machine's name, so it walks the whole pool. Each
// round hands the lookup a fresh copy of the answer (as the transport would),
// made outside the timed part for both.
//
// After the Google Benchmark cases, prints a summary for 1,000 and 10,000
// machines measured in the same run: median times of a few rounds (warm
// pages), the lookup/parse ratio (target: at most 1.5), and the peak heap in
// use during each step above the heap before it (the answer, already held,
// is not counted) over the answer's size (target: at most 3, answer
// included). Heap use is counted by the global allocation functions of this
// program and pugixml's allocation hooks, in a child process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/schemas/shared/xml.h"
#include "crvapi/vm.h"
#include "heap_counter.h"
#include "vm_pool_gen.h"


namespace {

// Answers each call with the prepared body, moved out.
class PreparedCaller : public crvapi::RPCCaller {
 public:
  crvapi::Result<crvapi::Response> Call(std::string_view, std::vector<crvapi::Arg>) const override {
    return crvapi::Response(std::move(next), 0);
  }
  mutable std::string next;
};

const std::string& Pool(int machines) {
  static std::string p1k = corvane_bench::GenerateVMPool(1000);
  static std::string p10k = corvane_bench::GenerateVMPool(10000);
  return machines == 1000 ? p1k : p10k;
}

// The same pool with the first machine's name written with a character
// reference (the same name): a text the raw scan of the lookup leaves to the
// parser, so the lookup takes the parsing path (the cost of falling back).
std::string WithReference(std::string pool) {
  const std::string plain = "<NAME><![CDATA[vm-0]]></NAME>";
  const std::size_t at = pool.find(plain);
  if (at == std::string::npos) std::abort();
  return pool.replace(at, plain.size(), "<NAME>vm&#45;0</NAME>");
}
const std::string& FallbackPool(int machines) {
  static std::string p1k = WithReference(Pool(1000));
  static std::string p10k = WithReference(Pool(10000));
  return machines == 1000 ? p1k : p10k;
}

void BM_VMsByName(benchmark::State& state) {
  const int machines = static_cast<int>(state.range(0));
  const std::string& pool = Pool(machines);
  const std::string want = "vm-" + std::to_string(machines - 1);
  auto caller = std::make_shared<PreparedCaller>();
  crvapi::Controller c = crvapi::NewController(caller);
  for (auto _ : state) {
    state.PauseTiming();
    caller->next = pool;
    state.ResumeTiming();
    auto id = c.VMs().ByName(want, {-2, -1, -1});
    if (!id.ok() || *id != machines - 1) state.SkipWithError("lookup failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pool.size()));
}
BENCHMARK(BM_VMsByName)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BarePugixmlParse(benchmark::State& state) {
  const std::string& pool = Pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = pool;
    state.ResumeTiming();
    pugi::xml_document doc;
    auto r = doc.load_buffer_inplace(body.data(), body.size(), crvapi::schemas::shared::kParseFlags,
                                     pugi::encoding_utf8);
    if (!r) state.SkipWithError(r.description());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pool.size()));
}
BENCHMARK(BM_BarePugixmlParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One lookup of the last machine's name in `body` (consumed).
int64_t LookUp(int machines, std::string body) {
  auto caller = std::make_shared<PreparedCaller>();
  caller->next = std::move(body);
  auto id = crvapi::NewController(caller).VMs().ByName("vm-" + std::to_string(machines - 1), {-2, -1, -1});
  if (!id.ok() || *id != machines - 1) std::abort();
  return *id;
}

// One bare in-place parse of `body` (consumed); the tree is dropped after.
bool BareParse(int, std::string body) {
  pugi::xml_document doc;
  return static_cast<bool>(doc.load_buffer_inplace(body.data(), body.size(), crvapi::schemas::shared::kParseFlags,
                                                   pugi::encoding_utf8));
}

// Median wall time of 5 runs of `step`, each on a fresh copy of the answer
// (`pool`) made outside the timed part; one untimed run first.
template <class F>
double MedianMillis(int machines, F step, const std::string& (*pool)(int) = Pool) {
  benchmark::DoNotOptimize(step(machines, pool(machines)));
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    std::string body = pool(machines);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(step(machines, std::move(body)));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Peak heap above the level before `step`, in a child process; the answer is
// copied before counting starts, as the transport holds it already.
template <class F>
long long MeasurePeak(int machines, F step) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string body = Pool(machines);
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    benchmark::DoNotOptimize(step(machines, std::move(body)));
    g_counting = false;
    const long long peak = g_peak.load();
    if (write(fds[1], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(CountingMalloc, CountingFree);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Warm pages: freed memory stays in the process, so that the times do not
  // depend on whether the allocator happened to return the last tree's pages
  // to the system.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  struct Row {
    int machines;
    long long parse_peak, lookup_peak;
    double parse_ms, lookup_ms, fallback_ms;
  };
  std::vector<Row> rows;
  for (int machines : {1000, 10000}) {
    rows.push_back(Row{machines, MeasurePeak(machines, BareParse), MeasurePeak(machines, LookUp), 0, 0, 0});
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (Row& r : rows) {
    r.parse_ms = MedianMillis(r.machines, BareParse);
    r.lookup_ms = MedianMillis(r.machines, LookUp);
    r.fallback_ms = MedianMillis(r.machines, LookUp, FallbackPool);
  }
  const double mb = 1024.0 * 1024.0;
  std::printf("\nVM pool: lookup by name (last machine) against a bare in-place parse.\n"
              "Times: median of 5 runs. Memory: peak heap during the step above the heap\n"
              "before it (the answer itself not counted); mem/ans counts the answer too.\n");
  std::printf("%8s %8s | %8s %8s %5s | %8s %8s %7s\n", "machines", "answerMB", "parse", "lookup", "ratio",
              "parseMB", "lookupMB", "mem/ans");
  for (const Row& r : rows) {
    const double size = static_cast<double>(Pool(r.machines).size());
    std::printf("%8d %8.1f | %6.1fms %6.1fms %5.2f | %8.1f %8.1f %7.2f\n", r.machines, size / mb, r.parse_ms,
                r.lookup_ms, r.lookup_ms / r.parse_ms, r.parse_peak / mb, r.lookup_peak / mb,
                (static_cast<double>(r.lookup_peak) + size) / size);
  }
  std::printf("Targets: lookup/parse at most 1.5, mem/ans at most 3.\n"
              "A pool the scan leaves to the parser (one name with a character reference):\n");
  for (const Row& r : rows) {
    std::printf("%8d machines: lookup %6.1fms, %5.2f of the parse\n", r.machines, r.fallback_ms,
                r.fallback_ms / r.parse_ms);
  }
  return 0;
}
