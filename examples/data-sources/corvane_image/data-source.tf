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

resource "corvane_image" "debian" {
  name         = "debian-12"
  datastore_id = data.corvane_datastore.default.id
  path         = "https://example.com/images/debian-12.qcow2"
  type         = "OS"

  tags = {
    environment = "production"
  }
}

# The image named "debian-12" that carries the tag environment = "production".
data "corvane_image" "debian" {
  name = corvane_image.debian.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_image.debian]

  tags = {
    environment = "production"
  }
}

output "debian_image_id" {
  value = data.corvane_image.debian.id
}
