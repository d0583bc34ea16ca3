terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_virtual_machine_group" "shop" {
  name = "shop"

  role {
    name = "web"
  }

  role {
    name = "db"
  }
}

# A virtual machine group by name, with its roles and the machines that
# joined each of them.
data "corvane_virtual_machine_group" "shop" {
  name = corvane_virtual_machine_group.shop.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_virtual_machine_group.shop]
}

output "shop_web_machines" {
  value = [for r in data.corvane_virtual_machine_group.shop.role : r.vms if r.name == "web"]
}
