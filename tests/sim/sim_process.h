// SimProcess: runs one corvane-sim on a free loopback port for the length of
// a test. It writes a password file into a fresh temporary directory, starts
// the simulator with --port 0 and that file, and reads the endpoint URL from
// the first line of its standard output (the simulator prints it once the
// socket listens, so no waiting is needed). The destructor stops the process
// with SIGTERM and removes the directory. Not copyable; one thread uses it.
//
// Self-contained (POSIX only) so that every test folder can include it; the
// executable's path comes from the CORVANE_SIM_PATH compile definition.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane_test {

class SimProcess {
 public:
  struct Options {
    std::string user = "admin";
    std::string password = "sim-test-password";
    std::vector<std::string> args;  // further flags, e.g. {"--lifecycle-ms", "0"}
    std::string state_file;         // empty: memory only
    std::string executable;         // empty: CORVANE_SIM_PATH
  };

  SimProcess() : SimProcess(Options{}) {}
  explicit SimProcess(Options options) : options_(std::move(options)) {
    try {
      Start();
    } catch (...) {
      RemoveDir();
      throw;
    }
  }
  ~SimProcess() {
    Stop();
    RemoveDir();
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The endpoint, e.g. http://127.0.0.1:41234/RPC2.
  const std::string& url() const { return url_; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  std::string token() const { return options_.user + ":" + options_.password; }
  // The temporary directory (for state files and the like).
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // Stops the process (SIGTERM, then SIGKILL after 5 s) and waits for it.
  // Returns its exit status as waitpid reports it, or -1 when not running.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || r < 0) {
        pid_ = -1;
        return status;
      }
      ::poll(nullptr, 0, 10);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // Starts the process again with the same options (same directory and
  // state file), on a new free port, or on the port it had.
  void Restart(bool same_port = false) {
    const std::string port = same_port ? PortOf(url_) : "0";
    Stop();
    Start(port);
  }

 private:
  void RemoveDir() {
    if (dir_.empty()) return;
    ::nftw(
        dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    dir_.clear();
  }

  // "41234" of http://127.0.0.1:41234/RPC2.
  static std::string PortOf(const std::string& url) {
    const size_t colon = url.rfind(':'), slash = url.find('/', colon);
    return colon == std::string::npos ? "0" : url.substr(colon + 1, slash - colon - 1);
  }

  void Start(const std::string& port = "0") {
    if (dir_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-sim-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (!::mkdtemp(buf.data())) throw std::runtime_error("SimProcess: mkdtemp failed");
      dir_ = buf.data();
      std::string pw = dir_ + "/password";
      int fd = ::open(pw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("SimProcess: cannot write the password file");
      ssize_t n = ::write(fd, options_.password.data(), options_.password.size());
      ::close(fd);
      if (n != static_cast<ssize_t>(options_.password.size())) throw std::runtime_error("SimProcess: short write");
    }
    std::string exe = options_.executable;
#ifdef CORVANE_SIM_PATH
    if (exe.empty()) exe = CORVANE_SIM_PATH;
#endif
    if (exe.empty()) throw std::runtime_error("SimProcess: no executable (define CORVANE_SIM_PATH)");
    std::vector<std::string> argv = {exe, "--port", port, "--user", options_.user, "--password-file", dir_ + "/password"};
    if (!options_.state_file.empty()) {
      argv.push_back("--state");
      argv.push_back(options_.state_file[0] == '/' ? options_.state_file : dir_ + "/" + options_.state_file);
    }
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("SimProcess: pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("SimProcess: fork failed");
    if (pid == 0) {
      // The simulator ends with the test, even when the test crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      ::execv(cargv[0], cargv.data());
      std::fprintf(stderr, "SimProcess: cannot run %s: %s\n", cargv[0], std::strerror(errno));
      ::_exit(127);
    }
    pid_ = pid;
    ::close(out[1]);
    // The first line is the URL; further output (there is none when a
    // password file is given) would go to a pipe nobody reads, so close it
    // after the first line and let the simulator ignore SIGPIPE.
    std::string line;
    char c = 0;
    while (true) {
      pollfd p{out[0], POLLIN, 0};
      int r = ::poll(&p, 1, 30000);
      if (r <= 0) break;
      ssize_t n = ::read(out[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      line += c;
    }
    ::close(out[0]);
    if (line.rfind("http://", 0) != 0 && line.rfind("https://", 0) != 0) {
      Stop();
      throw std::runtime_error("SimProcess: corvane-sim did not print its URL (got \"" + line + "\")");
    }
    url_ = line;
  }

  Options options_;
  std::string dir_;
  std::string url_;
  pid_t pid_ = -1;
};

}  // namespace corvane_test
