// Runs a real host against a built provider: a fresh temporary working
// directory and HOME per harness, a CLI configuration file of its own, and an
// environment that reaches no network (checkpoint off, no registry lookups).
// Two hosts: the current one (terraform on PATH), which finds the provider
// through dev_overrides, and the oldest supported one (0.13, whose path comes
// from CORVANE_OLD_HOST), which has no dev_overrides and installs the provider
// from a filesystem mirror by `terraform init`; the harness runs that init
// before the first command that needs it. One harness per test; not shared
// between threads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "subprocess.h"  // beside this header (benchmarks include it by path)

namespace e2e {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvane-e2e") {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The absolute path of `name` found on PATH, or empty.
inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string p(path);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

inline void WriteTextFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A host to run: "current" (terraform on PATH) or "old" (the 0.13 host at
// $CORVANE_OLD_HOST). `path` is empty when that host is not available, and
// `missing` then says why, for the test's skip message.
struct Host {
  std::string kind;
  std::string path;
  bool old = false;
  std::string missing;
};

inline Host FindHost(const std::string& kind) {
  Host h;
  h.kind = kind;
  if (kind == "old") {
    h.old = true;
    const char* p = std::getenv("CORVANE_OLD_HOST");
    if (p != nullptr && *p != '\0' && access(p, X_OK) == 0) {
      h.path = p;
    } else {
      h.missing = "CORVANE_OLD_HOST does not name the 0.13 host (the test command sets it when ../shared is present)";
    }
    return h;
  }
  h.path = FindOnPath("terraform");
  if (h.path.empty()) h.missing = "no terraform on PATH: the real host is needed";
  return h;
}

// The host kinds a test suite runs under, for INSTANTIATE_TEST_SUITE_P:
//   INSTANTIATE_TEST_SUITE_P(Hosts, MyTest, ::testing::ValuesIn(e2e::HostKinds()),
//                            [](const auto& info) { return info.param; });
// and in SetUp: host_ = FindHost(GetParam()); if (host_.path.empty()) GTEST_SKIP() << host_.missing;
inline std::vector<std::string> HostKinds() { return {"current", "old"}; }

class TerraformHarness {
 public:
  // `provider_dir` holds terraform-provider-<type>; `source` is the provider
  // address the configurations use (e.g. registry.terraform.io/corvane/corvane).
  TerraformHarness(std::string terraform, const std::string& provider_dir,
                   const std::string& source = "registry.terraform.io/corvane/corvane")
      : TerraformHarness(Host{"current", std::move(terraform), false, {}}, provider_dir, source) {}

  TerraformHarness(const Host& host, const std::string& provider_dir,
                   const std::string& source = "registry.terraform.io/corvane/corvane")
      : terraform_(host.path), old_(host.old), work_(dir_.path() + "/work"), home_(dir_.path() + "/home") {
    std::filesystem::create_directories(work_);
    std::filesystem::create_directories(home_);
    cli_config_ = dir_.path() + "/cli.tfrc";
    if (!old_) {
      WriteTextFile(cli_config_, "provider_installation {\n"
                                 "  dev_overrides {\n"
                                 "    \"" + source + "\" = \"" + provider_dir + "\"\n"
                                 "  }\n"
                                 "  direct {}\n"
                                 "}\n");
      return;
    }
    // The filesystem mirror's unpacked layout:
    //   <mirror>/<host>/<namespace>/<type>/<version>/linux_amd64/terraform-provider-<type>_v<version>
    // linked to the built executable, so that the mirror always holds this build.
    const std::string type = source.substr(source.rfind('/') + 1);
    const std::string mirror = dir_.path() + "/mirror";
    const std::string platform_dir = mirror + "/" + source + "/" + kMirrorVersion + "/linux_amd64";
    std::filesystem::create_directories(platform_dir);
    std::error_code ec;
    std::filesystem::create_symlink(std::filesystem::absolute(provider_dir + "/terraform-provider-" + type),
                                    platform_dir + "/terraform-provider-" + type + "_v" + kMirrorVersion, ec);
    WriteTextFile(cli_config_, "provider_installation {\n"
                               "  filesystem_mirror {\n"
                               "    path    = \"" + mirror + "\"\n"
                               "    include = [\"" + source + "\"]\n"
                               "  }\n"
                               "}\n");
  }

  bool old_host() const { return old_; }

  // Writes a file relative to the working directory.
  void WriteFile(const std::string& name, const std::string& content) { WriteTextFile(work_ + "/" + name, content); }

  // The environment of every run: nothing inherited but PATH and TMPDIR.
  Env BaseEnv() const {
    Env env;
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    if (const char* t = std::getenv("TMPDIR")) env["TMPDIR"] = t;
    env["HOME"] = home_;
    env["TF_CLI_CONFIG_FILE"] = cli_config_;
    env["CHECKPOINT_DISABLE"] = "1";
    env["TF_IN_AUTOMATION"] = "1";
    env["TF_INPUT"] = "0";
    return env;
  }

  // Runs terraform with `args` in the working directory; `extra` adds to (or
  // overrides) the base environment.
  // Under the old host, the first command other than init (and version)
  // runs `terraform init` first; its failure is that command's result.
  ProcessResult Run(const std::vector<std::string>& args, const Env& extra = {}) {
    Env env = BaseEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    if (old_ && !initialised_ && !args.empty() && args[0] != "init" && args[0] != "version") {
      ProcessResult init = RunProcess({terraform_, "init", "-no-color", "-input=false"}, env, work_);
      if (init.exit_code != 0) return init;
      initialised_ = true;
    }
    if (!args.empty() && args[0] == "init") initialised_ = true;
    std::vector<std::string> argv{terraform_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, env, work_);
  }

  const std::string& work_dir() const { return work_; }
  const std::string& home_dir() const { return home_; }
  const std::string& cli_config() const { return cli_config_; }

 private:
  // The version the mirror offers the old host (any version does: the
  // configurations pin none).
  static constexpr const char* kMirrorVersion = "0.1.0";

  TempDir dir_;
  std::string terraform_;
  bool old_ = false;
  bool initialised_ = false;
  std::string work_, home_, cli_config_;
};

// The host's output with runs of white space joined to single spaces and its
// box-drawing characters dropped, so that tests can match messages that the
// host wraps over several lines.
inline std::string Flatten(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    bool ws = c == '\n' || c == ' ' || c == '\t' || c == '\r';
    if (ws) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  std::string cleaned;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    unsigned char c1 = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    // U+2500..U+257F (box drawing) is E2 94 xx or E2 95 xx in UTF-8.
    if (c == 0xE2 && (c1 == 0x94 || c1 == 0x95) && i + 2 < out.size()) {
      i += 2;
      continue;
    }
    cleaned += out[i];
  }
  // Collapse the spaces left where box characters were.
  std::string result;
  for (char c : cleaned) {
    if (c == ' ' && !result.empty() && result.back() == ' ') continue;
    result += c;
  }
  return result;
}

}  // namespace e2e
