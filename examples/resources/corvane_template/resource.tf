terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The image datastore, found by its name instead of a number.
data "corvane_datastore" "default" {
  name = "default"
}

# A small machine template: one disk from an image, two network interfaces,
# a VNC console, boot from the disk, a context for the guest, and the "web"
# role of a virtual machine group.
resource "corvane_image" "os" {
  name         = "web-os"
  datastore_id = data.corvane_datastore.default.id
  path         = "https://example.com/images/debian-12.qcow2"
  type         = "OS"
}

resource "corvane_virtual_network" "front" {
  name   = "web-front"
  type   = "bridge"
  bridge = "br0"

  ar {
    ip4  = "10.1.0.10"
    size = 20
  }
}

resource "corvane_security_group" "http" {
  name = "web-http"

  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "80,443"
  }
}

resource "corvane_virtual_machine_group" "shop" {
  name = "shop"

  role {
    name = "web"
  }
}

resource "corvane_template" "web" {
  name        = "web-small"
  permissions = "640"
  group       = "users"

  cpu    = 0.5
  vcpu   = 2
  memory = 1024

  context = {
    network        = "YES"
    ssh_public_key = "ssh-ed25519 AAAAC3Nza... admin@example"
  }

  disk {
    image_id = corvane_image.os.id
    size     = 10240
    target   = "vda"
    driver   = "qcow2"
  }

  nic {
    network_id = corvane_virtual_network.front.id
    model      = "virtio"
  }

  nic {
    network_id      = corvane_virtual_network.front.id
    security_groups = [0, corvane_security_group.http.id]
  }

  graphics {
    type   = "VNC"
    listen = "0.0.0.0"
  }

  os {
    arch = "x86_64"
    boot = "disk0"
  }

  vmgroup {
    vmgroup_id = corvane_virtual_machine_group.shop.id
    role       = "web"
  }

  tags = {
    env  = "prod"
    team = "shop"
  }
}
