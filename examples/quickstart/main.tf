# The quick start: a small, real topology in the Corvane cloud that the
# CORVANE_ENDPOINT, CORVANE_USERNAME and CORVANE_PASSWORD variables name
# (scripts/quickstart.sh points them at a local corvane-sim):
#
#   a virtual network with an address range,
#   a security group that lets SSH in,
#   an operating-system image,
#   a template that puts the three together,
#   a virtual machine made from that template,
#   and an ACL rule that lets a second user (alice) use and manage it.
terraform {
  required_providers {
    corvane = {
      source = "corvane/corvane"
    }
  }
}

provider "corvane" {}

# What the configuration refers to is looked up by name: the datastore the
# image goes to, and the second user the ACL rule names (corvane-sim seeds alice).
data "corvane_datastore" "default" {
  name = "default"
}

data "corvane_user" "second" {
  name = var.second_user
}

variable "second_user" {
  description = "The name of the user who may use and manage the machine"
  type        = string
  default     = "alice"
}

resource "corvane_virtual_network" "private" {
  name        = "quickstart-private"
  description = "The quick start's network"
  type        = "bridge"
  bridge      = "br0"
  gateway     = "10.10.0.1"
  dns         = "10.10.0.1"

  ar {
    ar_type = "IP4"
    ip4     = "10.10.0.10"
    size    = 50
  }
}

resource "corvane_security_group" "ssh" {
  name        = "quickstart-ssh"
  description = "SSH in, everything out"

  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
  }

  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}

resource "corvane_image" "os" {
  name         = "quickstart-debian"
  datastore_id = data.corvane_datastore.default.id
  path         = "/srv/images/debian-12.qcow2"
  type         = "OS"
  dev_prefix   = "vd"
  timeout      = 5
}

resource "corvane_template" "web" {
  name   = "quickstart-web"
  cpu    = 0.5
  vcpu   = 1
  memory = 512

  context = {
    NETWORK  = "YES"
    HOSTNAME = "web-01"
  }

  disk {
    image_id = corvane_image.os.id
  }

  nic {
    network_id      = corvane_virtual_network.private.id
    security_groups = [corvane_security_group.ssh.id]
  }

  graphics {
    type   = "VNC"
    listen = "0.0.0.0"
  }
}

resource "corvane_virtual_machine" "web" {
  name        = "quickstart-web-01"
  template_id = corvane_template.web.id
  timeout     = 5
}

resource "corvane_acl" "second_user_manages_web" {
  user     = "#${data.corvane_user.second.id}"
  resource = "VM/#${corvane_virtual_machine.web.id}"
  rights   = "USE+MANAGE"
}

output "web_ip" {
  description = "The machine's IP address, from the network's address range"
  value       = corvane_virtual_machine.web.ip
}
