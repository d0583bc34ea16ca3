// Decoding of large virtual machine pool answers: the full record decode
// against a bare parse of the same document with the same parser, and the
// peak heap memory of each against the size of the answer.
//
// `vm_pool_decode_bench --step none|parse|decode MACHINES` makes one step
// and exits (for instruction counts: bench/decode_instructions.sh).
//
// Runs the Google Benchmark cases, then prints a summary for 1,000 and
// 10,000 machines measured in the same run: median times over a few rounds,
// the decode/parse ratio (target: at most 2 warm), and the peak heap in use
// while decoding (the decoded pool included) over the answer's size (target:
// at most 2). Both decoders are shown: DecodePool over a text it must not
// change, and DecodePoolShared, the client's, over the answer it owns and
// keeps.
// Heap use is counted by the global allocation functions of this program and
// pugixml's allocation hooks, in a child process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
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
#include <type_traits>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/schemas/shared/xml.h"
#include "crvapi/schemas/vm/vm.h"
#include "heap_counter.h"
#include "vm_pool_gen.h"


namespace {

const std::string& Pool(int machines) {
  static std::string small = corvane_bench::GenerateVMPool(1000);
  static std::string large = corvane_bench::GenerateVMPool(10000);
  return machines == 1000 ? small : large;
}

// The bare parse: the same text, parser and flags, into one tree.
std::unique_ptr<pugi::xml_document> BareParse(const std::string& xml) {
  auto doc = std::make_unique<pugi::xml_document>();
  if (!doc->load_buffer(xml.data(), xml.size(), crvapi::schemas::shared::kParseFlags,
                        pugi::encoding_utf8)) {
    std::abort();
  }
  return doc;
}

crvapi::schemas::vm::Pool FullDecode(const std::string& xml) {
  auto pool = crvapi::schemas::vm::DecodePool(xml);
  if (!pool.ok()) {
    std::fprintf(stderr, "decode failed: %s\n", pool.error().message().c_str());
    std::abort();
  }
  return std::move(pool).value();
}

// The decode the client makes of a pool answer it owns: in place, over a
// copy of the text made before (the answer's own buffer, in the client),
// which the pool keeps (its template texts point into it).
crvapi::schemas::vm::Pool FullDecodeInPlace(std::string& xml) {
  auto pool = crvapi::schemas::vm::DecodePoolShared(std::make_shared<std::string>(std::move(xml)));
  if (!pool.ok()) {
    std::fprintf(stderr, "decode failed: %s\n", pool.error().message().c_str());
    std::abort();
  }
  return std::move(pool).value();
}

// Times `step` only; what it returns is destroyed outside the timing.
template <class F>
void Timed(benchmark::State& state, F step) {
  const std::string& xml = Pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = step(xml);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    { auto drop = std::move(result); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_BareParse(benchmark::State& state) { Timed(state, BareParse); }
BENCHMARK(BM_BareParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State& state) { Timed(state, FullDecode); }
BENCHMARK(BM_FullDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FullDecodeInPlace(benchmark::State& state) {
  const std::string& xml = Pool(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    text = xml;
    state.ResumeTiming();
    auto result = FullDecodeInPlace(text);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    { auto drop = std::move(result); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_FullDecodeInPlace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Median wall time of `rounds` runs of `step`. Cold: the allocator returns
// freed memory to the system before each run, so every run touches fresh
// pages, as a single decode in a fresh process does. Warm: freed memory stays
// in the process (see Summary) and one untimed run comes first.
template <class F>
double MedianMillis(int rounds, const std::string& xml, bool cold, F step) {
  if (!cold) benchmark::DoNotOptimize(step(xml));
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    if (cold) malloc_trim(0);
    const auto t0 = std::chrono::steady_clock::now();
    auto result = step(xml);
    benchmark::DoNotOptimize(result);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The same for the in-place decode: the text is copied before each timed run.
double MedianMillisInPlace(int rounds, const std::string& xml, bool cold) {
  std::string text;
  if (!cold) {
    text = xml;
    benchmark::DoNotOptimize(FullDecodeInPlace(text));
  }
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    text = xml;
    if (cold) malloc_trim(0);
    const auto t0 = std::chrono::steady_clock::now();
    auto result = FullDecodeInPlace(text);
    benchmark::DoNotOptimize(result);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Peak {
  long long heap = 0;  // bytes, above the heap in use before the step
  long rss_kb = 0;     // growth of the maximum resident set
};

// Runs `step` in a child process with heap accounting on; the result stays
// alive until the measurement ends, as a caller would hold it. A step that
// overwrites its text gets its own copy, made before the measurement starts
// (the answer's buffer exists before any decode).
template <class F>
Peak MeasurePeak(const std::string& xml, F step) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    constexpr bool in_place =
        std::is_invocable_v<F, std::string&> && !std::is_invocable_v<F, const std::string&>;
    std::string own;
    if constexpr (in_place) own = xml;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    {
      auto result = [&] {
        if constexpr (in_place) {
          return step(own);
        } else {
          return step(xml);
        }
      }();
      benchmark::DoNotOptimize(result);
      g_counting = false;
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      const Peak p{g_peak.load(), after.ru_maxrss - before.ru_maxrss};
      if (write(fds[1], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  Peak p;
  if (read(fds[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) p = Peak{-1, -1};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return p;
}

struct Row {
  int machines;
  double parse_cold, decode_cold, inplace_cold, parse_warm, decode_warm, inplace_warm;
  Peak parse_peak, decode_peak, inplace_peak;
};

void Summary(std::vector<Row>& rows) {
  for (Row& r : rows) {
    const std::string& xml = Pool(r.machines);
    r.parse_cold = MedianMillis(5, xml, true, BareParse);
    r.decode_cold = MedianMillis(5, xml, true, FullDecode);
    r.inplace_cold = MedianMillisInPlace(5, xml, true);
  }
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  for (Row& r : rows) {
    const std::string& xml = Pool(r.machines);
    r.parse_warm = MedianMillis(5, xml, false, BareParse);
    r.decode_warm = MedianMillis(5, xml, false, FullDecode);
    r.inplace_warm = MedianMillisInPlace(5, xml, false);
  }
  const double mb = 1024.0 * 1024.0;
  std::printf("\nVM pool: full decode against a bare parse (same text, parser and flags).\n"
              "Times: median of 5 runs, cold and warm pages (see MedianMillis). Memory: peak\n"
              "heap while the step runs and holds its result, above the heap before it, in a\n"
              "child process; RSS: growth of its maximum resident set.\n");
  std::printf("%8s %8s | %8s %8s %5s | %8s %8s %5s | %8s %8s %8s %7s\n", "machines",
              "answerMB", "parse", "decode", "cold", "parse", "decode", "warm", "parseMB",
              "decodeMB", "decRSSMB", "mem/ans");
  auto line = [&](const Row& r, const char* what, double cold, double warm, const Peak& peak) {
    const std::size_t size = Pool(r.machines).size();
    std::printf("%8d %8.1f | %6.1fms %6.1fms %5.2f | %6.1fms %6.1fms %5.2f | %8.1f %8.1f %8.1f %7.2f  %s\n",
                r.machines, size / mb, r.parse_cold, cold, cold / r.parse_cold, r.parse_warm, warm,
                warm / r.parse_warm, r.parse_peak.heap / mb, peak.heap / mb, peak.rss_kb / 1024.0,
                static_cast<double>(peak.heap) / static_cast<double>(size), what);
  };
  for (const Row& r : rows) {
    line(r, "DecodePool (copies each child)", r.decode_cold, r.decode_warm, r.decode_peak);
    line(r, "DecodePoolShared (the client's path)", r.inplace_cold, r.inplace_warm, r.inplace_peak);
  }
  std::printf("Targets: warm decode/parse at most 2, mem/ans at most 2.\n");
}

}  // namespace

// One step on a pool of `machines`, for an instruction count by a tool that
// counts the whole program (bench/decode_instructions.sh runs it under
// cachegrind): "none" only makes the pool, so that its count can be taken
// off the others'.
int OneStep(const std::string& step, int machines) {
  std::string xml = corvane_bench::GenerateVMPool(machines);
  if (step == "parse") {
    benchmark::DoNotOptimize(BareParse(xml));
  } else if (step == "decode") {
    benchmark::DoNotOptimize(FullDecodeInPlace(xml));
  } else if (step != "none") {
    std::fprintf(stderr, "unknown step %s (none, parse, decode)\n", step.c_str());
    return 2;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--step") return OneStep(argv[2], std::atoi(argv[3]));
  pugi::set_memory_management_functions(CountingMalloc, CountingFree);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Memory first, in children forked before anything else has raised the
  // resident high-water mark.
  std::vector<Row> rows;
  for (int machines : {1000, 10000}) {
    Row r{};
    r.machines = machines;
    r.parse_peak = MeasurePeak(Pool(machines), BareParse);
    r.decode_peak = MeasurePeak(Pool(machines), FullDecode);
    r.inplace_peak = MeasurePeak(Pool(machines), FullDecodeInPlace);
    rows.push_back(r);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary(rows);
  return 0;
}
