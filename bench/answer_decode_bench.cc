// Decoding of a large answer (a pool read of about 20 MB) against a bare
// in-place pugixml parse of the same bytes. The copy of the body that each
// round needs (the decoder consumes it) is made outside the timed part.
#include <benchmark/benchmark.h>

#include <string>

#include <pugixml.hpp>

#include "crvapi/xmlrpc.h"

namespace {

// An answer whose body text is an escaped pool document of `bytes` or more.
std::string LargeAnswer(size_t bytes) {
  std::string text;
  text.reserve(bytes + 512);
  for (int id = 0; text.size() < bytes; ++id) {
    text += "&lt;VM&gt;&lt;ID&gt;" + std::to_string(id) + "&lt;/ID&gt;&lt;NAME&gt;web-" + std::to_string(id) +
            "&lt;/NAME&gt;&lt;STATE&gt;3&lt;/STATE&gt;&lt;TEMPLATE&gt;&lt;CONTEXT&gt;&lt;NETWORK&gt;&lt;![CDATA[YES]]&gt;"
            "&lt;/NETWORK&gt;&lt;SSH_PUBLIC_KEY&gt;&lt;![CDATA[ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG user@host]]&gt;"
            "&lt;/SSH_PUBLIC_KEY&gt;&lt;/CONTEXT&gt;&lt;MEMORY&gt;1024&lt;/MEMORY&gt;&lt;/TEMPLATE&gt;&lt;/VM&gt;\n";
  }
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data>"
         "<value><boolean>1</boolean></value><value><string>&lt;VM_POOL&gt;" +
         text + "&lt;/VM_POOL&gt;</string></value><value><i4>0</i4></value></data></array></value></param></params>"
                "</methodResponse>";
}

const std::string& Answer() {
  static const std::string answer = LargeAnswer(20u << 20);
  return answer;
}

void BM_DecodeAnswer(benchmark::State& state) {
  const std::string& answer = Answer();
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = answer;
    state.ResumeTiming();
    auto r = crvapi::DecodeAnswer(std::move(body));
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_DecodeAnswer)->Unit(benchmark::kMillisecond);

void BM_BarePugixmlParse(benchmark::State& state) {
  const std::string& answer = Answer();
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = answer;
    state.ResumeTiming();
    pugi::xml_document doc;
    auto r = doc.load_buffer_inplace(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) state.SkipWithError(r.description());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_BarePugixmlParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
