// The provider executable: the host starts it and talks to it over the
// plug-in protocol until it is no longer needed. `-version` prints the
// provider's version (the one its releases are published under) and exits;
// `-help` prints what the program is and its flags.
#include <cstdio>
#include <string_view>

#include "corvane/provider.h"
#include "plugin/server.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0.0.0"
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
  return plugin::Serve([] { return corvane::Provider(); }, argc, argv);
}
