terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_template" "web" {
  name   = "web"
  cpu    = 0.5
  memory = 256
}

resource "corvane_virtual_machine" "web" {
  count       = 2
  name        = "web-${count.index + 1}"
  template_id = corvane_template.web.id

  tags = {
    role = "web"
  }
}

# Every machine tagged role = "web" whose name starts with "web-".
data "corvane_virtual_machines" "web" {
  name_regex = "^web-"

  tags = {
    role = "web"
  }

  # Read after the creates (also for hosts that would read it at plan).
  depends_on = [corvane_virtual_machine.web]
}

output "web_machine_ids" {
  value = data.corvane_virtual_machines.web.ids
}

output "web_machine_states" {
  value = { for vm in data.corvane_virtual_machines.web.virtual_machines : vm.name => vm.lcm_state }
}
