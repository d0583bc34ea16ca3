// Test-side child processes: run a program to completion capturing its
// output, or keep one running and read its stdout line by line (the plug-in
// handshake) while its stderr is collected in the background. Header-only so
// that tests and benchmarks can share it. One ChildProcess per thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

using Env = std::map<std::string, std::string>;

// The current environment as a map (tests then add, change or remove entries).
inline Env CurrentEnv() {
  Env env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

struct ProcessResult {
  int exit_code = -1;  // -1: killed by a signal or not started
  std::string out, err;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (err_thread_.joinable()) err_thread_.join();
    if (out_fd_ >= 0) close(out_fd_);
  }

  // Starts argv[0] (a path) with exactly `env`, in `cwd` when non-empty; stdin
  // is /dev/null. Returns false with `error()` set when it cannot start.
  bool Start(const std::vector<std::string>& argv, const Env& env, const std::string& cwd = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return Fail("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    start_ = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      close(out[0]);
      close(err[0]);
      pid_ = -1;
      return Fail(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
    }
    out_fd_ = out[0];
    err_thread_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mu_);
        err_.append(buf, static_cast<size_t>(n));
      }
      close(fd);
    });
    return true;
  }

  // The next stdout line (without the newline), or nullopt at end of output or
  // after `limit` (a guard against hanging, not a measured expectation).
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t nl = out_buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      out_buf_.append(buf, static_cast<size_t>(n));
    }
  }

  // Everything left on stdout until the process closes it.
  std::string ReadRest() {
    std::string all = std::move(out_buf_);
    out_buf_.clear();
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }

  // Waits for the exit; the exit status, or -1 when killed by a signal. With
  // a limit, nullopt when the process is still running after it.
  std::optional<int> Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    if (pid_ <= 0) return exit_code_;
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(1));
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, limit ? WNOHANG : 0);
      if (r == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (err_thread_.joinable()) err_thread_.join();
        return exit_code_;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  bool Running() {
    if (pid_ <= 0) return false;
    return !Wait(std::chrono::milliseconds(0)).has_value();
  }
  pid_t pid() const { return pid_; }
  std::chrono::steady_clock::time_point start_time() const { return start_; }
  std::string Stderr() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string e) {
    error_ = std::move(e);
    return false;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_buf_;
  std::mutex mu_;
  std::string err_;  // guarded by mu_
  std::thread err_thread_;
  std::optional<int> exit_code_;
  std::string error_;
  std::chrono::steady_clock::time_point start_;
};

// Runs a program to completion (stdin /dev/null) and returns its output.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const Env& env, const std::string& cwd = {}) {
  ProcessResult r;
  ChildProcess p;
  if (!p.Start(argv, env, cwd)) {
    r.err = p.error();
    return r;
  }
  r.out = p.ReadRest();
  r.exit_code = p.Wait().value_or(-1);
  r.err = p.Stderr();
  return r;
}

}  // namespace e2e
