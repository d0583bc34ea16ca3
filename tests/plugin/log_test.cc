/*
 * Checks that the logger ends a message with exactly one newline, writes long lines in one piece
 * and keeps lines from several threads apart. The first two tests swap file descriptor 2 for a
 * pipe and compare the bytes that arrive there; the last one installs a sink that gathers lines in
 * a vector. Both redirections are global to the process, so a test has to undo its own before it
 * ends.
 */
#include "plugin/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace plugin {
namespace {

// Captures what the logger writes to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    // Room for the longest test line, so writes never wait for the reader.
    fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  // Puts the real stderr back, then drains the pipe. Both write ends must be gone before the loop,
  // the dup2 closing one and close(fds_[1]) the other, or read would wait forever instead of
  // returning 0. Call it once per capture.
  std::string Finish() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds_[0]);
    return out;
  }

 private:
  int fds_[2];
  int saved_;
};

TEST(LogTest, WritesOneLinePerCallToStderr) {
  StderrCapture cap;
  Logf("[INFO] Creating image %s (%d)", "img", 7);
  Logf("[DEBUG] already ends in a newline\n");
  Logf("no level at all");
  Logf("%s", "");
  LogLine("[WARN] plain");
  EXPECT_EQ(cap.Finish(),
            "[INFO] Creating image img (7)\n"
            "[DEBUG] already ends in a newline\n"
            "no level at all\n"
            "\n"
            "[WARN] plain\n");
}

TEST(LogTest, LongLinesAreWrittenWhole) {
  std::string big(100000, 'x');
  StderrCapture cap;
  // Nobody reads until Finish, so all 100009 bytes (8 of prefix, 100000 of x, one newline) have to
  // fit in the enlarged pipe.
  Logf("[TRACE] %s", big.c_str());
  EXPECT_EQ(cap.Finish(), "[TRACE] " + big + "\n");
}

void Collect(std::string_view line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->emplace_back(line); }

TEST(LogTest, LinesFromThreadsNeverInterleave) {
  std::vector<std::string> lines;
  SetLogSinkForTesting(Collect, &lines);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Logf("[DEBUG] thread %d line %d %s", t, i, std::string(300, 'a' + t).c_str());
    });
  }
  // The sink writes into the local vector, so all threads must be done before it is removed and
  // the lines are counted: 8 threads times 200 calls make 1600.
  for (auto& th : threads) th.join();
  SetLogSinkForTesting(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& l : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(l.c_str(), "[DEBUG] thread %d line %d ", &t, &i), 2) << l;
    // Rebuilds the full line from the two numbers parsed out of it, so a single foreign character
    // fails the test. Thread 2, for example, must be followed by 300 times the letter c.
    std::string want = "[DEBUG] thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                       std::string(300, static_cast<char>('a' + t)) + "\n";
    EXPECT_EQ(l, want);
  }
}

}  // namespace
}  // namespace plugin
