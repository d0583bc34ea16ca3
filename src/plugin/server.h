// The plug-in server: the whole life of a provider process started by the
// host. Serve checks the magic cookie, negotiates protocol 5, listens on a
// private Unix socket (or loopback TCP), sets up automatic mutual TLS when the
// host passes its certificate, prints the handshake line, serves the provider
// and the auxiliary services until the host asks it to shut down, and returns
// the process exit status.
//
// Command line (for developers; the host passes no arguments):
//   -debug            serve without the host: plaintext, no cookie needed;
//                     prints the TF_REATTACH_PROVIDERS value to use; Ctrl-C ends it
//   -address=ADDR     the provider source address printed in debug mode
//                     (default: registry.terraform.io/<type>/<type> from the
//                     executable name terraform-provider-<type>)
#pragma once

#include <functional>

#include "plugin/provider.h"

namespace plugin {

// Calls `factory` once, then serves its definition. Returns 0 after a clean
// shutdown, 1 when run by hand without the cookie or on a start-up failure,
// 2 on a command-line error.
int Serve(std::function<Provider()> factory, int argc, char** argv);

}  // namespace plugin
