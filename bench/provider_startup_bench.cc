// Start-up figures of the provider executable, measured the way the host
// uses it (with a client certificate, so with mutual TLS): exec to handshake
// line, the schema call (first, with the TLS connection set-up, and warm),
// Configure, and the resident memory and threads after Configure, with where
// that memory is (from /proc/PID/smaps: the executable's code and data, the
// heap, other anonymous memory such as thread stacks and allocator arenas,
// each shared library). Prints medians over repeated runs. Several executables (say, this build and the
// one it is compared with) are started in turn in the same run, so that both
// see the same machine.
//
//   provider_startup_bench [path/to/terraform-provider-corvane...] [runs]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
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

// A number field of /proc/PID/status ("VmRSS:" in KiB, "Threads:").
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Shared objects mapped into a process.
long SharedObjects(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(f, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (std::find(seen.begin(), seen.end(), path) == seen.end()) seen.push_back(path);
  }
  return static_cast<long>(seen.size());
}

constexpr const char* kPrivateDirty = "written pages (private dirty), all mappings";

// Resident KiB per kind of mapping of a process, from /proc/PID/smaps: the
// file of a mapping (with "code" or "data" for the executable, by its
// permissions), "[heap]", "[stack]", or "anonymous".
std::map<std::string, double> ResidentByMapping(pid_t pid, const std::string& exe) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, double> out;
  std::string line, what;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [path]"
      std::istringstream in(line);
      std::string range, perms, offset, dev, inode, path;
      in >> range >> perms >> offset >> dev >> inode;
      std::getline(in >> std::ws, path);
      if (path.empty()) {
        what = "anonymous (thread stacks, allocator arenas)";
      } else if (path == exe) {
        what = "executable " + std::string(perms.find('x') != std::string::npos ? "code" : "data");
      } else if (path[0] == '[') {
        what = path;
      } else {
        what = path.substr(path.rfind('/') + 1);
      }
      continue;
    }
    if (line.rfind("Rss:", 0) == 0) out[what] += std::stod(line.substr(4));
    // What the process alone holds: written pages (heap, stacks, relocated
    // data), as against code and data pages shared with the files.
    if (line.rfind("Private_Dirty:", 0) == 0) out[kPrivateDirty] += std::stod(line.substr(14));
  }
  return out;
}

struct Figures {
  std::vector<double> handshake, schema_first, schema_warm, configure, rss, threads, libs;
  std::map<std::string, std::vector<double>> by_mapping;  // KiB per run
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binaries;
  int runs = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i == argc - 1 && !a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      runs = std::max(1, std::atoi(a.c_str()));
    } else {
      binaries.push_back(a);
    }
  }
  if (binaries.empty()) binaries.push_back(CORVANE_BINARY_DIR "/bin/terraform-provider-corvane");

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

  std::vector<Figures> figures(binaries.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t b = 0; b < binaries.size(); ++b) {
      Figures& f = figures[b];
      e2e::PluginDriver d;
      std::string err = d.Start(binaries[b]);
      if (!err.empty()) {
        std::fprintf(stderr, "start of %s failed: %s\n", binaries[b].c_str(), err.c_str());
        return 1;
      }
      f.handshake.push_back(Ms(d.handshake_time()));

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
        (k == 0 ? f.schema_first : f.schema_warm).push_back(Ms(t1 - t0));
      }

      tfplugin5::Configure::Request creq;
      creq.set_terraform_version("1.11.4");
      creq.mutable_config()->set_msgpack(config);
      tfplugin5::Configure::Response cresp;
      auto ctx = e2e::PluginDriver::Context();
      auto t0 = Clock::now();
      grpc::Status st = d.provider().Configure(ctx.get(), creq, &cresp);
      f.configure.push_back(Ms(Clock::now() - t0));
      if (!st.ok() || cresp.diagnostics_size() != 0) {
        std::fprintf(stderr, "Configure failed\n");
        return 1;
      }
      const pid_t pid = d.process().pid();
      f.rss.push_back(static_cast<double>(StatusField(pid, "VmRSS:")) / 1024.0);
      f.threads.push_back(static_cast<double>(StatusField(pid, "Threads:")));
      f.libs.push_back(static_cast<double>(SharedObjects(pid)));
      std::error_code ec;
      const std::string exe = std::filesystem::canonical(binaries[b], ec).string();
      for (const auto& [what, kib] : ResidentByMapping(pid, exe)) f.by_mapping[what].push_back(kib);
      (void)d.Shutdown();
      d.process().Wait(std::chrono::seconds(10));
    }
  }

  for (std::size_t b = 0; b < binaries.size(); ++b) {
    const Figures& f = figures[b];
    std::printf("provider start-up, median of %d runs (%s)\n", runs, binaries[b].c_str());
    std::printf("  exec -> handshake line (mTLS)    %8.2f ms\n", Median(f.handshake));
    std::printf("  GetSchema, first (with TLS dial) %8.2f ms\n", Median(f.schema_first));
    std::printf("  GetSchema, warm                  %8.3f ms\n", Median(f.schema_warm));
    std::printf("  Configure                        %8.3f ms\n", Median(f.configure));
    std::printf("  resident memory after Configure  %8.1f MiB\n", Median(f.rss));
    std::printf("  threads after Configure          %8.0f\n", Median(f.threads));
    std::printf("  shared objects mapped            %8.0f\n", Median(f.libs));
    std::printf("  resident memory by mapping (MiB, median; those above 0.1):\n");
    std::vector<std::pair<double, std::string>> parts;
    for (const auto& [what, kib] : f.by_mapping) {
      std::vector<double> all = kib;
      all.resize(static_cast<std::size_t>(runs), 0.0);  // a run without the mapping counts 0
      parts.emplace_back(Median(all) / 1024.0, what);
    }
    std::sort(parts.rbegin(), parts.rend());
    for (const auto& [mib, what] : parts) {
      if (mib >= 0.1 && what != kPrivateDirty) std::printf("    %-44s %6.1f\n", what.c_str(), mib);
    }
    for (const auto& [mib, what] : parts) {
      if (what == kPrivateDirty) std::printf("  of which written by this process (private dirty)  %5.1f MiB\n", mib);
    }
  }
  if (binaries.size() > 1) {
    for (std::size_t b = 1; b < binaries.size(); ++b) {
      std::printf("handshake %s / %s: %.2f\n", binaries[0].c_str(), binaries[b].c_str(),
                  Median(figures[0].handshake) / Median(figures[b].handshake));
    }
  }
  std::printf("Targets: exec -> handshake at most a third of the build compared with; resident memory\n"
              "after Configure at most 12 MiB.\n");
  return 0;
}
