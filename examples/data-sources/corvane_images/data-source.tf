terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

data "corvane_datastore" "default" {
  name = "default"
}

resource "corvane_image" "debian" {
  for_each     = toset(["11", "12"])
  name         = "debian-${each.key}"
  datastore_id = data.corvane_datastore.default.id
  path         = "https://example.com/images/debian-${each.key}.qcow2"
  type         = "OS"

  tags = {
    os = "debian"
  }
}

# The images tagged os = "debian", and the newest of them alone.
data "corvane_images" "debian" {
  tags = {
    os = "debian"
  }

  # Read after the creates (also for hosts that would read it at plan).
  depends_on = [corvane_image.debian]
}

data "corvane_images" "newest_debian" {
  name_regex  = "^debian-"
  most_recent = true

  depends_on = [corvane_image.debian]
}

output "debian_image_names" {
  value = data.corvane_images.debian.images[*].name
}

output "newest_debian_image_ids" {
  value = data.corvane_images.newest_debian.ids
}
