// The schema shapes that real resources declare, in one resource of the
// e2etest provider, so that end-to-end tests can take them through a whole
// life cycle under each host:
//
//   resource "e2etest_shape" "x" {
//     name    = "a"            # required, changes in place
//     size    = 10             # optional, default 10
//     zone    = "z1"           # optional, forces replacement
//     ip      = "10.0.0.1"     # optional, conflicts with network
//     network = "lan"          # optional, conflicts with ip
//     legacy  = "x"            # optional, deprecated
//     rule {                   # block set
//       proto  = "udp"         #   required
//       port   = 53            #   optional, no default
//       action = "allow"       #   optional, default "allow"
//       cidr   = "10.0.0.0/8"  #   optional and computed (the object picks 0.0.0.0/0)
//     }
//     graphics {               # block list, optional and computed, at most one
//       type   = "VNC"         #   required
//       listen = "0.0.0.0"     #   optional and computed
//       keymap = "de"          #   optional
//     }
//     disk {                   # block list, required, at least one
//       image  = "img-1"       #   required
//       target = "vda"         #   optional
//       size   = 1             #   optional, default 1
//     }
//     state, serial            # computed; a custom diff replaces an object whose
//   }                          # state is 36 (failed), planning state 3
//   data "e2etest_shape" "x" { name = "a" }  # the resource's read, narrower schema
//
// Objects are JSON files shape-<id>.json in the directory named by
// E2ETEST_STORE. The resource stores what its accessor's Get returns, zero
// values included, and its read writes all of it back, as a plain provider
// would: the framework has to keep the host's nulls.
#pragma once

#include "plugin/provider.h"

namespace e2etest {

plugin::Resource Shape();
plugin::Resource ShapeData();

}  // namespace e2etest
