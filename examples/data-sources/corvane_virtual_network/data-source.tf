terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_virtual_network" "private" {
  name   = "private"
  type   = "bridge"
  bridge = "br0"

  ar {
    ip4  = "10.0.0.10"
    size = 100
  }
}

# The network named "private", for example to attach machines to it.
data "corvane_virtual_network" "private" {
  name = corvane_virtual_network.private.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_virtual_network.private]
}

output "private_network_ranges" {
  value = data.corvane_virtual_network.private.ar
}
