// Start-up figures of the provider executable, measured the way the host
// uses it (with a client certificate, so with mutual TLS): exec to handshake
// line, the schema call (first, with the TLS connection set-up, and warm),
// Configure, and the resident memory and threads after Configure, with where
// that memory is (from /proc/PID/smaps: the executable's code and data, the
// heap, other anonymous memory such as thread stacks and allocator arenas,
// each shared library), as RSS, PSS and private (USS) figures. Prints medians
// over repeated runs. Several executables (say, this build and the one it is
// compared with) are started in turn in the same run, so that both see the
// same machine. With STARTUP_PAGES=FILE, the last run of each executable also
// writes the addresses of its resident pages, mapping by mapping, and its
// threads' names to FILE.N.
//
//   provider_startup_bench [path/to/terraform-provider-corvane...] [runs]
//
// (Run `sync` after building: pages of a file just written are dirty in the
// page cache until they are written back, and count as written ones here.)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../tests/e2e/plugin_driver.h"
#include "plugin/msgpack.h"
#include "plugin/value.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fraction is kept, so a call of 250 microseconds gives 0.25 rather than 0.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value because it sorts them and the callers pass const vectors. An even
// count gives the mean of the two middle samples: {9, 1, 4, 2} sorts to {1, 2, 4, 9} and gives 3.
// No samples give 0.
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
    // The match must be at the start of the line. std::stol skips the blanks after the field name
    // and stops at the unit, so "VmRSS:   10240 kB" gives 10240.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  // Reached when the status file cannot be opened or has no such field.
  return -1;
}

// Shared objects mapped into a process.
long SharedObjects(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(f, line)) {
    const std::size_t slash = line.find('/');
    // Anonymous mappings and names such as [heap] have no slash and are skipped. Searching for
    // ".so" anywhere after the slash also accepts versioned names such as libc.so.6.
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    std::string path = line.substr(slash);
    // A library is usually mapped in several segments, each on its own line, so a path counts only
    // once.
    if (std::find(seen.begin(), seen.end(), path) == seen.end()) seen.push_back(path);
  }
  return static_cast<long>(seen.size());
}

// Resident memory of one kind of mapping, in KiB, from /proc/PID/smaps: RSS
// (every page mapped, shared or not), PSS (each page divided by the processes
// that map it) and private (pages mapped by this process alone, USS), of which
// written (private dirty: heap, stacks, relocated data, as against clean code
// and data pages that are the file's).
struct Resident {
  double rss = 0, pss = 0, uss = 0, dirty = 0;
};

// The kinds: the executable's code, its read-only data (with the relocated
// part), its written data (.data, .bss); the heap; the stack; anonymous
// mappings (thread stacks, allocator arenas, gRPC's and OpenSSL's own); each
// shared library by its file name.
std::map<std::string, Resident> ResidentByMapping(pid_t pid, const std::string& exe) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, Resident> out;
  std::string line, what;
  auto field = [&line](const char* name, double* to) {
    const std::size_t n = std::strlen(name);
    if (line.compare(0, n, name) == 0) *to += std::stod(line.substr(n));
  };
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [path]"
      std::istringstream in(line);
      std::string range, perms, offset, dev, inode, path;
      in >> range >> perms >> offset >> dev >> inode;
      std::getline(in >> std::ws, path);
      if (path.empty()) {
        what = "anonymous (thread stacks, arenas)";
      } else if (path == exe) {
        what = perms[2] == 'x'   ? "executable code"
               : perms[1] == 'w' ? "executable data (written)"
                                 : "executable read-only data";
      } else if (path[0] == '[') {
        what = path;
      } else {
        what = path.substr(path.rfind('/') + 1);
        what = what.substr(0, what.find(".so") + 3);
      }
      continue;
    }
    Resident& r = out[what];
    field("Rss:", &r.rss);
    field("Pss:", &r.pss);
    field("Private_Clean:", &r.uss);
    field("Private_Dirty:", &r.uss);
    field("Private_Dirty:", &r.dirty);
  }
  return out;
}

// Writes, for each mapping of a process, its /proc/PID/maps line and then the
// addresses of its resident pages (from /proc/PID/pagemap), one a line: the
// input for finding which functions and data start-up touched.
void DumpResidentPages(pid_t pid, const std::string& to) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return;
  std::ofstream out(to);
  const long page = sysconf(_SC_PAGESIZE);
  std::string line;
  while (std::getline(maps, line)) {
    out << line << "\n";
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
    for (unsigned long a = start; a < end; a += static_cast<unsigned long>(page)) {
      std::uint64_t entry = 0;
      if (pread(pagemap, &entry, 8, static_cast<off_t>(a / static_cast<unsigned long>(page) * 8)) != 8) break;
      if (entry >> 63) out << "  " << std::hex << a << std::dec << "\n";
    }
  }
  close(pagemap);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out << "thread " << task.path().filename().string() << " " << name << "\n";
  }
}

struct Figures {
  std::vector<double> handshake, schema_first, schema_warm, configure, threads, libs;
  std::map<std::string, std::vector<Resident>> by_mapping;  // per run
  std::vector<Resident> total;                              // per run
};

// The median of each figure over the runs (a run without the mapping counts 0).
Resident MedianOf(std::vector<Resident> v, std::size_t runs) {
  v.resize(runs);
  std::vector<double> rss, pss, uss, dirty;
  for (const Resident& r : v) {
    rss.push_back(r.rss);
    pss.push_back(r.pss);
    uss.push_back(r.uss);
    dirty.push_back(r.dirty);
  }
  return {Median(rss), Median(pss), Median(uss), Median(dirty)};
}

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
      f.threads.push_back(static_cast<double>(StatusField(pid, "Threads:")));
      f.libs.push_back(static_cast<double>(SharedObjects(pid)));
      std::error_code ec;
      const std::string exe = std::filesystem::canonical(binaries[b], ec).string();
      Resident total;
      for (const auto& [what, r] : ResidentByMapping(pid, exe)) {
        f.by_mapping[what].push_back(r);
        total.rss += r.rss;
        total.pss += r.pss;
        total.uss += r.uss;
        total.dirty += r.dirty;
      }
      f.total.push_back(total);
      if (const char* pages = std::getenv("STARTUP_PAGES"); pages != nullptr && i == runs - 1) {
        DumpResidentPages(pid, std::string(pages) + "." + std::to_string(b));
      }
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
    std::printf("  threads after Configure          %8.0f\n", Median(f.threads));
    std::printf("  shared objects mapped            %8.0f\n", Median(f.libs));
    const Resident t = MedianOf(f.total, static_cast<std::size_t>(runs));
    std::printf("  resident memory after Configure (MiB, medians; private = USS, written = private dirty):\n");
    std::printf("    %-36s %6s %6s %7s %7s\n", "", "RSS", "PSS", "private", "written");
    std::printf("    %-36s %6.1f %6.1f %7.1f %7.1f\n", "whole process", t.rss / 1024, t.pss / 1024,
                t.uss / 1024, t.dirty / 1024);
    std::vector<std::pair<Resident, std::string>> parts;
    for (const auto& [what, all] : f.by_mapping) parts.emplace_back(MedianOf(all, static_cast<std::size_t>(runs)), what);
    std::sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) { return x.first.rss > y.first.rss; });
    Resident rest;
    int rest_count = 0;
    for (const auto& [r, what] : parts) {
      if (r.rss >= 0.1 * 1024) {
        std::printf("    %-36s %6.1f %6.1f %7.1f %7.1f\n", what.c_str(), r.rss / 1024, r.pss / 1024, r.uss / 1024,
                    r.dirty / 1024);
      } else {
        rest.rss += r.rss;
        rest.pss += r.pss;
        rest.uss += r.uss;
        rest.dirty += r.dirty;
        ++rest_count;
      }
    }
    const std::string others = std::to_string(rest_count) + " others below 0.1 MiB each";
    std::printf("    %-36s %6.1f %6.1f %7.1f %7.1f\n", others.c_str(), rest.rss / 1024, rest.pss / 1024,
                rest.uss / 1024, rest.dirty / 1024);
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
