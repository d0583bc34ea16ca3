// The provider executable: the host starts it and talks to it over the
// plug-in protocol until it is no longer needed. `-version` prints the
// provider's version (the one its releases are published under) and exits;
// `-help` prints what the program is and its flags.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "corvane/provider.h"
#include "plugin/server.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION comes from the build (CMakeLists.txt)"
#endif

namespace {

constexpr const char* kUsage =
    "terraform-provider-corvane v%s: the Corvane provider for Terraform-compatible hosts\n"
    "\n"
    "A host (terraform, tofu) starts this program by itself and talks to it over its plug-in\n"
    "protocol; it is not run by hand. To use it, install it where the host finds providers\n"
    "(a filesystem or network mirror, or a dev_overrides entry in the CLI configuration) and\n"
    "declare source = \"corvane/corvane\" in required_providers.\n"
    "\n"
    "usage: %s [-debug] [-address=HOST/NAMESPACE/TYPE]\n"
    "       %s -version | -help\n"
    "\n"
    "  -debug             serve on its own and print the TF_REATTACH_PROVIDERS setting that\n"
    "                     makes a host use this process (for a debugger); Ctrl-C ends it\n"
    "  -address=ADDRESS   the provider address that setting names\n"
    "                     (default registry.terraform.io/corvane/corvane)\n"
    "  -version           print the version and exit\n"
    "  -help              print this and exit\n";

// The gRPC server runs each call on one of many worker threads, and the C
// library gives each thread its own heap arena, which keeps what a large pool
// answer freed: a plan of thousands of rules then holds several times the
// memory it uses. Two arenas and a lower mmap threshold (large answers go back
// to the system when freed) keep the peak close to the live data at no
// measurable CPU cost. Settings the user gives in the environment win.
void LimitHeapGrowth() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    std::string_view a(argv[1]);
    if (a == "-version" || a == "--version") {
      std::printf("terraform-provider-corvane v%s\n", CORVANE_VERSION);
      return 0;
    }
    if (a == "-help" || a == "--help" || a == "-h") {
      const char* self = argv[0] != nullptr ? argv[0] : "terraform-provider-corvane";
      std::printf(kUsage, CORVANE_VERSION, self, self);
      return 0;
    }
  }
  LimitHeapGrowth();
  return plugin::Serve([] { return corvane::Provider(); }, argc, argv);
}
