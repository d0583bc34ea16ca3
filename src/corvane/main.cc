// The provider executable: the host starts it and talks to it over the
// plug-in protocol until it is no longer needed. `-version` prints the
// provider's version (the one its releases are published under) and exits.
#include <cstdio>
#include <string_view>

#include "corvane/provider.h"
#include "plugin/server.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  if (argc == 2) {
    std::string_view a(argv[1]);
    if (a == "-version" || a == "--version") {
      std::printf("terraform-provider-corvane v%s\n", CORVANE_VERSION);
      return 0;
    }
  }
  return plugin::Serve([] { return corvane::Provider(); }, argc, argv);
}
