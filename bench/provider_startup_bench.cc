// Start-up figures of the provider executable, measured the way the host
// uses it: exec to handshake line, the schema call (first, with the TLS
// connection set-up, and warm), Configure, and the resident memory after
// Configure. Prints medians over repeated runs.
//
//   provider_startup_bench [path/to/terraform-provider-corvane] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/e2e/plugin_driver.h"
#include "plugin/msgpack.h"
#include "plugin/value.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// VmRSS of a process in KiB.
long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : CORVANE_BINARY_DIR "/bin/terraform-provider-corvane";
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

  using plugin::Type;
  using plugin::Value;
  Type config_type = Type::Object({{"endpoint", Type::String()}, {"username", Type::String()},
                                   {"password", Type::String()}});
  std::string config = plugin::EncodeMsgpack(
      Value::Object({{"endpoint", Value::String("http://127.0.0.1:1/RPC2")},
                     {"username", Value::String("bench")},
                     {"password", Value::String("bench")}},
                    config_type),
      config_type);

  std::vector<double> handshake, schema_first, schema_warm, configure, rss;
  for (int i = 0; i < runs; ++i) {
    e2e::PluginDriver d;
    std::string err = d.Start(binary);
    if (!err.empty()) {
      std::fprintf(stderr, "start failed: %s\n", err.c_str());
      return 1;
    }
    handshake.push_back(Ms(d.handshake_time()));

    tfplugin5::GetProviderSchema::Request sreq;
    for (int k = 0; k < 6; ++k) {
      tfplugin5::GetProviderSchema::Response sresp;
      auto ctx = e2e::PluginDriver::Context();
      auto t0 = Clock::now();
      grpc::Status st = d.provider().GetSchema(ctx.get(), sreq, &sresp);
      auto t1 = Clock::now();
      if (!st.ok()) {
        std::fprintf(stderr, "GetSchema failed: %s\n", st.error_message().c_str());
        return 1;
      }
      (k == 0 ? schema_first : schema_warm).push_back(Ms(t1 - t0));
    }

    tfplugin5::Configure::Request creq;
    creq.set_terraform_version("1.11.4");
    creq.mutable_config()->set_msgpack(config);
    tfplugin5::Configure::Response cresp;
    auto ctx = e2e::PluginDriver::Context();
    auto t0 = Clock::now();
    grpc::Status st = d.provider().Configure(ctx.get(), creq, &cresp);
    configure.push_back(Ms(Clock::now() - t0));
    if (!st.ok() || cresp.diagnostics_size() != 0) {
      std::fprintf(stderr, "Configure failed\n");
      return 1;
    }
    rss.push_back(static_cast<double>(RssKiB(d.process().pid())) / 1024.0);
    (void)d.Shutdown();
    d.process().Wait(std::chrono::seconds(10));
  }

  std::printf("provider start-up, median of %d runs (%s)\n", runs, binary.c_str());
  std::printf("  exec -> handshake line          %8.2f ms\n", Median(handshake));
  std::printf("  GetSchema, first (with TLS dial) %8.2f ms\n", Median(schema_first));
  std::printf("  GetSchema, warm                  %8.3f ms\n", Median(schema_warm));
  std::printf("  Configure                        %8.3f ms\n", Median(configure));
  std::printf("  resident memory after Configure  %8.1f MiB\n", Median(rss));
  return 0;
}
