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

resource "corvane_image" "os" {
  name         = "debian-12"
  datastore_id = data.corvane_datastore.default.id
  path         = "https://example.com/images/debian-12.qcow2"
  type         = "OS"
}

resource "corvane_template" "base" {
  name   = "debian-12"
  cpu    = 1
  memory = 1024

  disk {
    image_id = corvane_image.os.id
    size     = 4096
  }
}

# A template by name, with its ID and machine attributes.
data "corvane_template" "base" {
  name = corvane_template.base.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_template.base]
}

output "base_template_id" {
  value = data.corvane_template.base.id
}

output "base_template_memory" {
  value = data.corvane_template.base.memory
}
