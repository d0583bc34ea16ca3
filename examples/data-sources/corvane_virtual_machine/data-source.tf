terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_virtual_network" "lan" {
  name   = "lan"
  type   = "bridge"
  bridge = "br0"

  ar {
    ar_type = "IP4"
    ip4     = "10.20.0.10"
    size    = 16
  }
}

resource "corvane_template" "web" {
  name   = "web"
  cpu    = 0.5
  memory = 256

  nic {
    network_id = corvane_virtual_network.lan.id
  }
}

resource "corvane_virtual_machine" "web" {
  name        = "web-01"
  template_id = corvane_template.web.id
}

# The machine named "web-01": its state, template and addresses.
data "corvane_virtual_machine" "web" {
  name = corvane_virtual_machine.web.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_virtual_machine.web]
}

output "web_state" {
  value = "${data.corvane_virtual_machine.web.state}/${data.corvane_virtual_machine.web.lcm_state}"
}

output "web_template_id" {
  value = data.corvane_virtual_machine.web.template_id
}

output "web_addresses" {
  value = [for nic in data.corvane_virtual_machine.web.nic : nic.ip]
}
