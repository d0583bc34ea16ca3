// Feeds arbitrary bytes to the answer decoder: it must return a response or
// an error, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crvapi/xmlrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = crvapi::DecodeAnswer(std::string(reinterpret_cast<const char*>(data), size));
  if (r.ok()) {
    volatile size_t n = r->Body().size();
    (void)n;
  } else {
    volatile size_t n = r.error().message().size();
    (void)n;
  }
  return 0;
}
