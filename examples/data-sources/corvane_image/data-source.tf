terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_image" "debian" {
  name         = "debian-12"
  datastore_id = 1
  path         = "https://example.com/images/debian-12.qcow2"
  type         = "OS"

  tags = {
    environment = "production"
  }
}

# The image named "debian-12", with the value of its tag "environment".
data "corvane_image" "debian" {
  name = corvane_image.debian.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_image.debian]

  tags = {
    environment = ""
  }
}

output "debian_image_id" {
  value = data.corvane_image.debian.id
}
