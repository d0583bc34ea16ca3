# A machine from a full description: sizes, context, one network interface,
# a disk from image 7, a VNC console and the boot settings.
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
    network_id      = 3
    model           = "virtio"
    security_groups = [0, 101]
  }

  disk {
    image_id = 7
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

# A machine instantiated from template 12: the template's context is kept and
# the declared variables replace the ones of the same name. The machine is
# created on hold and waits there until it is released.
resource "corvane_virtual_machine" "worker" {
  template_id = 12
  pending     = true
  timeout     = 5

  context = {
    ROLE = "worker"
  }
}
