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

# What the machines use: an image, a network and a security group.
resource "corvane_image" "os" {
  name         = "web-os"
  datastore_id = data.corvane_datastore.default.id
  path         = "https://example.com/images/debian-12.qcow2"
  type         = "OS"
}

resource "corvane_virtual_network" "private" {
  name   = "web-private"
  type   = "bridge"
  bridge = "br0"

  ar {
    ip4  = "10.3.0.10"
    size = 50
  }
}

resource "corvane_security_group" "ssh" {
  name = "web-ssh"

  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
  }
}

# A machine from a full description: sizes, context, one network interface,
# a disk from the image, a VNC console and the boot settings.
resource "corvane_virtual_machine" "web" {
  name        = "web-01"
  cpu         = 0.5
  vcpu        = 2
  memory      = 1024
  permissions = "640"
  group       = "users"

  context = {
    NETWORK        = "YES"
    SET_HOSTNAME   = "web-01"
    SSH_PUBLIC_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample user@example"
  }

  nic {
    network_id      = corvane_virtual_network.private.id
    model           = "virtio"
    security_groups = [0, corvane_security_group.ssh.id]
  }

  disk {
    image_id = corvane_image.os.id
    size     = 8192
    target   = "vda"
  }

  graphics {
    type   = "VNC"
    listen = "0.0.0.0"
  }

  os {
    arch = "x86_64"
    boot = "disk0"
  }

  tags = {
    environment = "example"
  }
}

# A machine instantiated from a template: the template's context is kept and
# the declared variables replace the ones of the same name. The machine is
# created on hold and waits there until it is released.
resource "corvane_template" "worker" {
  name   = "worker"
  cpu    = 1
  memory = 2048

  context = {
    ROLE    = "generic"
    NETWORK = "YES"
  }

  disk {
    image_id = corvane_image.os.id
  }

  nic {
    network_id = corvane_virtual_network.private.id
  }
}

resource "corvane_virtual_machine" "worker" {
  template_id = corvane_template.worker.id
  pending     = true
  timeout     = 5

  context = {
    ROLE = "worker"
  }
}
