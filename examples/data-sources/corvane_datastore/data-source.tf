terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The image datastore named "default", where new images go (its free_mb says how
# much room is left).
data "corvane_datastore" "default" {
  name = "default"
}

resource "corvane_image" "scratch" {
  name         = "scratch"
  datastore_id = data.corvane_datastore.default.id
  type         = "DATABLOCK"
  size         = 128
}

output "default_datastore_type" {
  value = data.corvane_datastore.default.type
}
