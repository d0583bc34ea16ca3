// The provider executable: the host starts it and talks to it over the
// plug-in protocol until it is no longer needed.
#include "corvane/provider.h"
#include "plugin/server.h"

int main(int argc, char** argv) {
  return plugin::Serve([] { return corvane::Provider(); }, argc, argv);
}
