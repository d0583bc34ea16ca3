// The lookup by name in a large machine pool (full templates, about 4.5 KB per
// machine) against a bare in-place pugixml parse of the same document. The
// lookup asks for the last machine's name, so it walks the whole pool. Each
// round hands the lookup a fresh copy of the answer (as the transport would),
// made outside the timed part for both.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "crvapi/schemas/shared/xml.h"
#include "crvapi/vm.h"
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

}  // namespace

BENCHMARK_MAIN();
