// A provider whose host is killed outright (SIGKILL: no Stop, no Shutdown)
// stops on its own: a shell stands in for the host, starts the provider the
// way the host does, and is killed once the handshake line is out.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/subprocess.h"

namespace e2e {
namespace {

// Whether the process has ended (gone, or a zombie its new parent has not
// reaped yet).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

TEST(HostDeath, TheProviderStopsWhenItsHostIsKilled) {
  Env env = CurrentEnv();
  env["TF_PLUGIN_MAGIC_COOKIE"] = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
  env["PLUGIN_PROTOCOL_VERSIONS"] = "5";
  const std::string provider = std::string(CORVANE_PROVIDER_DIR) + "/terraform-provider-corvane";
  ChildProcess host;
  ASSERT_TRUE(host.Start({"/bin/sh", "-c", "\"$1\" & echo \"pid $!\"; wait", "sh", provider}, env)) << host.error();
  std::optional<std::string> pid_line = host.ReadLine();
  ASSERT_TRUE(pid_line && pid_line->rfind("pid ", 0) == 0) << host.Stderr();
  const pid_t pid = static_cast<pid_t>(std::stol(pid_line->substr(4)));
  std::optional<std::string> handshake = host.ReadLine();
  ASSERT_TRUE(handshake && handshake->rfind("1|5|", 0) == 0) << host.Stderr();
  ASSERT_FALSE(Ended(pid));

  host.Signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  // Bounded so that a provider that stays does not hang the suite; the time
  // it took is printed.
  while (!Ended(pid) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = Ended(pid);
  if (!ended) ::kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "the provider outlived its host by 20 s";
  host.Wait();  // the shell, once the provider no longer holds its stderr
  std::cout << "[ host death ] the provider ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()
            << " ms after its host was killed\n";
}

}  // namespace
}  // namespace e2e
