// Feeds arbitrary bytes to corvane-sim as a request body: the call decoder
// first, then, for whatever decodes, the method's handler with the decoded
// arguments, on one long-lived store (reset now and then so it stays small).
// A first byte of 0xFF instead parses the rest as template text and prints it
// back in both forms.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/service.h"
#include "sim/template_text.h"
#include "sim/xmlrpc.h"

namespace {

sim::Service& TheService() {
  static std::unique_ptr<sim::Service> service = [] {
    sim::Service::Options options;
    options.timings = sim::Timings{0, 0, 0, 0, 0, 0};  // every life-cycle step immediate
    return std::move(sim::Service::Create(options)).value();
  }();
  return *service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xFF) {
    auto t = sim::ParseTemplate(bytes.substr(1));
    if (t.ok()) {
      std::string xml;
      sim::AppendTemplateXml(xml, *t, "TEMPLATE");
      (void)sim::TemplateText(*t);
    }
    return 0;
  }
  auto call = sim::DecodeCall(bytes);
  if (!call.ok() || call->params.empty()) return 0;
  sim::Service& service = TheService();
  static int runs = 0;
  if (++runs % 2000 == 0) (void)service.Reset();
  if (!service.Knows(call->method)) return 0;
  std::vector<sim::Value> args(call->params.begin() + 1, call->params.end());
  (void)service.Call(call->method, args);
  return 0;
}
