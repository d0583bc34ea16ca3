// LogCapture: collects the provider's log lines for the life of one test
// (plugin::SetLogSinkForTesting); not for tests whose threads still log after it
// ends.
#pragma once

#include <string>
#include <string_view>

#include "plugin/log.h"

namespace plugin_test {

class LogCapture {
 public:
  LogCapture() { plugin::SetLogSinkForTesting(&Sink, this); }
  ~LogCapture() { plugin::SetLogSinkForTesting(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string lines;  // every line so far, each with its newline

 private:
  static void Sink(std::string_view line, void* ctx) { static_cast<LogCapture*>(ctx)->lines += line; }
};

}  // namespace plugin_test
