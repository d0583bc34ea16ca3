# The network named "private", for example to attach machines to it.
data "corvane_virtual_network" "private" {
  name = "private"
}

output "private_network_ranges" {
  value = data.corvane_virtual_network.private.ar
}
