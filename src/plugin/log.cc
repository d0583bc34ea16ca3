/*
 * Formats the text, ends it with a newline and passes it under one mutex to the test sink, if set,
 * or else to stderr.
 */
#include "plugin/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace plugin {

namespace {

// Allocated once and never freed, so threads that still log while static objects are destroyed
// find a usable mutex.
std::mutex& LogMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
LogSink g_sink = nullptr;
void* g_sink_ctx = nullptr;

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing stderr
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Emit(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(LogMutex());
  if (g_sink) {
    g_sink(line, g_sink_ctx);
    return;
  }
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void VLogf(const char* fmt, va_list args) {
  char small[512];
  va_list copy;
  // A va_list can't be read again after vsnprintf has used it, and long text needs a second pass,
  // so the first pass works on a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  // 511 characters fit with their NUL; 512 need the second pass into 513 bytes, and the resize
  // then cuts off the NUL.
  if (static_cast<size_t>(n) < sizeof small) {
    Emit(std::string(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, args);
  big.resize(static_cast<size_t>(n));
  Emit(std::move(big));
}

void Logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VLogf(fmt, args);
  va_end(args);
}

void LogLine(std::string_view line) { Emit(std::string(line)); }

void SetLogSinkForTesting(LogSink sink, void* ctx) {
  std::lock_guard<std::mutex> lock(LogMutex());
  g_sink = sink;
  g_sink_ctx = ctx;
}

}  // namespace plugin
