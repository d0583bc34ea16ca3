terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_virtual_data_center" "production" {
  name      = "production"
  group_ids = [1]

  zones {
    id       = 0
    host_ids = [0, 1]
  }
}

# The groups and zone members of a virtual data center, by its name.
data "corvane_virtual_data_center" "production" {
  name = corvane_virtual_data_center.production.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_virtual_data_center.production]
}

output "production_groups" {
  value = data.corvane_virtual_data_center.production.group_ids
}
