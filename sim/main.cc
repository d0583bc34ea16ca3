// corvane-sim: a local front end of the Corvane cloud for trying the provider
// and for tests. See sim/README.md for the flags.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sim/server.h"
#include "sim/service.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION comes from the build (CMakeLists.txt)"
#endif

namespace {

// Goes to stdout for --help and to stderr after an unknown option. The text is separate from the
// parser, so a new flag or a changed default has to be entered here as well as in the code.
constexpr const char* kUsage = R"(usage: corvane-sim [options]   (--name VALUE or --name=VALUE)
  --host ADDR            listen address (default 127.0.0.1; loopback only unless --allow-remote)
  --port N               port, 0 to 65535 (default 2633; 0 picks a free one); a port in use stops the start
  --allow-remote         allow a non-loopback --host
  --user NAME            the user that may call (default admin)
  --password-file FILE   read the password from FILE (white space at the ends removed)
  --password TEXT        the password (prefer --password-file: the command line is visible to others)
                         without either, a password is generated and printed on stdout
  --state FILE           write the store through to FILE and load it at start
  --threads N            request threads (default 64)
  --tls-cert FILE        serve https with this certificate chain (PEM; needs --tls-key)
  --tls-key FILE         the certificate's private key (PEM)
  --vm-pending-ms N      time a new machine stays PENDING (default 1000)
  --vm-prolog-ms N       time in ACTIVE/PROLOG (default 1000)
  --vm-boot-ms N         time in ACTIVE/BOOT (default 1000)
  --vm-epilog-ms N       time in ACTIVE/EPILOG after terminate (default 1000)
  --vm-shutdown-ms N     time in ACTIVE/SHUTDOWN_POWEROFF after a poweroff (default 1000)
  --vm-hotplug-ms N      time a disk or NIC attach or detach, or a disk resize, takes (default 1000)
  --image-ready-ms N     time a new image stays LOCKED (default 2000)
  --image-delete-ms N    time a deleted image stays in DELETE before it disappears (default 2000)
  --lifecycle-ms N       sets all eight durations at once (0: every transition is immediate)
  --hosts N              number of seeded hosts (default 2)
  --extra-group NAME     seed one more group (repeatable)
  --extra-user NAME      seed one more user besides alice, in group "users" (repeatable; cannot log in)
  --verbose              one line per call on stderr (method and result, never arguments)
  --version              print the version and exit
  --help                 print this and exit
The first line on stdout is the endpoint URL.
)";

// Strips the ends only, so a password file may end in a newline and the password may still hold
// inner spaces: " a b\n" gives b=1, e=3 and the three characters "a b".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // All-blank text has no first character to find, and substr would throw on npos. The empty
  // result is refused later by main.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Also parses the port and the thread and host counts, whose callers add their own upper bound.
// out is written only on success, so a default survives a failed parse.
bool ParseMs(const char* text, int64_t& out) {
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // strtoll reads an empty string as 0 with end at the terminator, so only the *text test catches
  // it. *end catches trailing text such as "12ms".
  if (!*text || *end || v < 0) return false;
  out = v;
  return true;
}

// Returns 24 characters, or an empty string if the random source can't be read in full; main
// refuses to start with an empty password. The alphabet leaves out characters that look alike,
// such as O and 0.
std::string GeneratePassword() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  unsigned char raw[24];
  std::ifstream rnd("/dev/urandom", std::ios::binary);
  rnd.read(reinterpret_cast<char*>(raw), sizeof raw);
  if (!rnd) return {};
  std::string out;
  // The -1 keeps the terminating NUL out of the 57 choices. A byte of 200 gives 200 % 57 = 29, the
  // letter f.
  for (unsigned char b : raw) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

}  // namespace

// Exit status is 2 for a bad command line or password setup, 1 when the service or server fails,
// and 0 for --help, --version or a stop by signal.
int main(int argc, char** argv) {
  sim::ServerOptions server;
  server.user = "admin";
  sim::Service::Options service;
  std::string password_file;
  // Tells a password given as empty, which is an error, from none given, which gets a generated
  // one.
  bool have_password = false;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // --name=value is --name value.
    std::optional<std::string> inline_value;
    // Splits at the first '=' only, so --password=a=b yields the value "a=b". The value must be
    // copied out before resize cuts it off.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a.resize(eq);
    }
    // Call it once per option: without an inline value each call moves i on and consumes another
    // argument. The pointer may refer to inline_value, which lasts for this pass of the loop only,
    // so use or copy it at once.
    auto value = [&]() -> const char* {
      if (inline_value) return inline_value->c_str();
      if (i + 1 >= argc) {
        std::fprintf(stderr, "corvane-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Makes --verbose=0 an error instead of silently turning the flag on.
    auto no_value = [&] {
      if (!inline_value) return;
      std::fprintf(stderr, "corvane-sim: %s takes no value (got %s=%s)\n", a.c_str(), a.c_str(), inline_value->c_str());
      std::exit(2);
    };
    auto ms = [&](int64_t& field) {
      const char* v = value();
      if (!ParseMs(v, field)) {
        std::fprintf(stderr, "corvane-sim: %s needs a non-negative number of milliseconds\n", a.c_str());
        std::exit(2);
      }
    };
    if (a == "--help" || a == "-h") {
      no_value();
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      no_value();
      std::printf("corvane-sim %s\n", CORVANE_VERSION);
      return 0;
    } else if (a == "--host") {
      server.host = value();
    } else if (a == "--port") {
      int64_t p = 0;
      const char* text = value();
      // ParseMs has already refused negatives and trailing text, so only the upper bound is left
      // to check before the narrowing to int.
      if (!ParseMs(text, p) || p > 65535) {
        std::fprintf(stderr, "corvane-sim: --port must be a port number from 0 to 65535 (0 picks a free one), got \"%s\"\n",
                     text);
        return 2;
      }
      server.port = static_cast<int>(p);
    } else if (a == "--allow-remote") {
      no_value();
      server.allow_remote = true;
    } else if (a == "--user") {
      server.user = value();
    } else if (a == "--password-file") {
      // Only the name is kept here. The file is read after the loop, so it beats --password in
      // whichever order they come.
      password_file = value();
    } else if (a == "--password") {
      server.password = value();
      have_password = true;
      std::fprintf(stderr, "corvane-sim: warning: a password on the command line is visible to other users of this "
                           "machine; prefer --password-file\n");
    } else if (a == "--state") {
      service.state_file = value();
    } else if (a == "--tls-cert") {
      server.tls_cert = value();
    } else if (a == "--tls-key") {
      server.tls_key = value();
    } else if (a == "--threads") {
      int64_t n = 0;
      if (!ParseMs(value(), n) || n < 1 || n > 1024) {
        std::fprintf(stderr, "corvane-sim: --threads needs 1 to 1024\n");
        return 2;
      }
      server.threads = static_cast<int>(n);
    } else if (a == "--vm-pending-ms") {
      ms(service.timings.vm_pending_ms);
    } else if (a == "--vm-prolog-ms") {
      ms(service.timings.vm_prolog_ms);
    } else if (a == "--vm-boot-ms") {
      ms(service.timings.vm_boot_ms);
    } else if (a == "--vm-epilog-ms") {
      ms(service.timings.vm_epilog_ms);
    } else if (a == "--vm-shutdown-ms") {
      ms(service.timings.vm_shutdown_ms);
    } else if (a == "--vm-hotplug-ms") {
      ms(service.timings.vm_hotplug_ms);
    } else if (a == "--image-ready-ms") {
      ms(service.timings.image_ready_ms);
    } else if (a == "--image-delete-ms") {
      ms(service.timings.image_delete_ms);
    } else if (a == "--lifecycle-ms") {
      // One value is read and then copied to the eight fields. Options apply in order:
      // --lifecycle-ms 0 followed by --vm-boot-ms 500 leaves just the boot slow, while the reverse
      // order sets everything to 0.
      int64_t v = 0;
      ms(v);
      sim::Timings& t = service.timings;
      t.vm_pending_ms = t.vm_prolog_ms = t.vm_boot_ms = t.vm_epilog_ms = t.image_ready_ms = t.image_delete_ms = v;
      t.vm_shutdown_ms = t.vm_hotplug_ms = v;
    } else if (a == "--hosts") {
      int64_t n = 0;
      if (!ParseMs(value(), n) || n > 1000) {
        std::fprintf(stderr, "corvane-sim: --hosts needs 0 to 1000\n");
        return 2;
      }
      service.seed.hosts = static_cast<int>(n);
    } else if (a == "--extra-group") {
      service.seed.extra_groups.push_back(value());
    } else if (a == "--extra-user") {
      service.seed.extra_users.push_back(value());
    } else if (a == "--verbose") {
      no_value();
      server.verbose = true;
    } else {
      std::fprintf(stderr, "corvane-sim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (server.user.empty() || server.user.find(':') != std::string::npos) {
    std::fprintf(stderr, "corvane-sim: --user must be a non-empty name without ':'\n");
    return 2;
  }
  if (!password_file.empty()) {
    std::ifstream in(password_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A failed open leaves in bad. An empty file passes this test and is caught by the empty
    // password check below.
    if (!in) {
      std::fprintf(stderr, "corvane-sim: cannot read the password file %s\n", password_file.c_str());
      return 2;
    }
    server.password = Trim(ss.str());
    have_password = true;
  }
  bool generated = false;
  if (!have_password) {
    server.password = GeneratePassword();
    generated = true;
  }
  // Covers every source at once: --password with no text, a blank file and a failed
  // GeneratePassword.
  if (server.password.empty()) {
    std::fprintf(stderr, "corvane-sim: the password is empty\n");
    return 2;
  }

  if (server.tls_cert.empty() != server.tls_key.empty()) {
    std::fprintf(stderr, "corvane-sim: --tls-cert and --tls-key go together: give both, or neither for plain http\n");
    return 2;
  }

  // Signals are taken by a thread of their own, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before any thread is started, since threads inherit the mask. One with these signals
  // unblocked could take the signal and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto created = sim::Service::Create(service);
  if (!created.ok()) {
    std::fprintf(stderr, "corvane-sim: %s\n", created.error().c_str());
    return 1;
  }
  std::unique_ptr<sim::Service> svc = std::move(created).value();
  // srv works on *svc, so it is declared after it and destroyed before it.
  sim::Server srv(*svc, server);
  // Binding comes before the URL is used, because port 0 gets its real number only here. A reader
  // of stdout thus sees the URL only once the port is held.
  auto bound = srv.Bind();
  if (!bound.ok()) {
    std::fprintf(stderr, "corvane-sim: %s\n", bound.error().c_str());
    return 1;
  }
  // The zone's endpoint is the URL actually served.
  svc->SetZoneEndpoint(srv.Url());
  std::printf("%s\n", srv.Url().c_str());
  if (generated) std::printf("generated password for user %s: %s\n", server.user.c_str(), server.password.c_str());
  // Output to a pipe is buffered in full, so without the flush a script waiting for the URL would
  // get nothing while Run blocks.
  std::fflush(stdout);

  // On a stop signal: no new connections, let the call in progress finish
  // (every change is already written through), then end at once instead of
  // waiting for idle keep-alive connections to time out.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    srv.Stop();
    svc->Quiesce();
    // _exit skips destructors and the stdio buffers, so both streams are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  });
  // If Run returns without a signal, a join would wait forever, and destroying a thread still
  // joinable would terminate the process.
  waiter.detach();
  bool ok = srv.Run();
  return ok ? 0 : 1;
}
