terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# A bridged network with two address ranges. Four addresses from 10.0.0.254
# on are held back (10.0.0.254, 10.0.0.255, 10.0.1.0 and 10.0.1.1).
resource "corvane_virtual_network" "private" {
  name            = "private"
  description     = "Private network of the web tier"
  type            = "bridge"
  bridge          = "br0"
  mtu             = 1500
  dns             = "10.0.0.53"
  gateway         = "10.0.0.1"
  network_mask    = "255.255.254.0"
  security_groups = [0]
  permissions     = "640"
  hold_size       = 4
  ip_hold         = "10.0.0.254"

  ar {
    ar_type = "IP4"
    ip4     = "10.0.0.10"
    size    = 400
  }

  ar {
    ar_type       = "IP6_STATIC"
    ip6           = "fd00:10::10"
    prefix_length = "64"
    size          = 100
  }

  tags = {
    environment = "example"
  }
}

# A VLAN network whose VLAN ID the cloud picks.
resource "corvane_virtual_network" "vlan" {
  name              = "tenant-vlan"
  type              = "802.1Q"
  physical_device   = "eth1"
  automatic_vlan_id = true

  ar {
    ip4  = "172.16.0.2"
    size = 250
  }
}

# A reservation: eight addresses of the private network, registered as a
# network of their own.
resource "corvane_virtual_network" "reserved" {
  name             = "web-reserved"
  reservation_vnet = corvane_virtual_network.private.id
  reservation_size = 8
  security_groups  = [0]
}
