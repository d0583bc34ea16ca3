# A small machine template: one disk from image 3, two network interfaces,
# a VNC console, boot from the disk, a context for the guest, and the "web"
# role of a virtual machine group.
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
    image_id = 3
    size     = 10240
    target   = "vda"
    driver   = "qcow2"
  }

  nic {
    network_id = 0
    model      = "virtio"
  }

  nic {
    network_id      = 1
    security_groups = [0, 101]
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
    vmgroup_id = 4
    role       = "web"
  }

  tags = {
    env  = "prod"
    team = "shop"
  }
}
