// Provider log lines to stderr, where the host picks them up. Each call writes exactly
// one line (a trailing newline is added when missing) with one write, so lines from
// threads never interleave. Lines that start with a level ("[INFO] ", "[DEBUG] ", ...)
// are filed by the host at that level; others go as they are.
#pragma once

#include <cstdarg>
#include <string_view>

namespace plugin {

void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void VLogf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
// Writes one already-formatted line.
void LogLine(std::string_view line);

// Tests may redirect output: the sink receives each complete line (with its newline).
// Pass nullptr to restore stderr. Not for use while other threads log.
using LogSink = void (*)(std::string_view line, void* ctx);
void SetLogSinkForTesting(LogSink sink, void* ctx);

}  // namespace plugin
