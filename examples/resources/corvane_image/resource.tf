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

# An operating-system image registered from a URL, kept persistent.
resource "corvane_image" "debian" {
  name         = "debian-12"
  datastore_id = data.corvane_datastore.default.id
  path         = "https://example.com/images/debian-12.qcow2"
  type         = "OS"
  persistent   = true
  permissions  = "640"
  dev_prefix   = "vd"
  driver       = "qcow2"
  format       = "qcow2"
  description  = "Debian 12 base image"
  timeout      = 20

  tags = {
    environment = "production"
  }
}

# An empty 10 GB data disk.
resource "corvane_image" "scratch" {
  name         = "scratch"
  datastore_id = data.corvane_datastore.default.id
  type         = "DATABLOCK"
  size         = 10240
}

# A copy of the image named "debian-12" in the same datastore. The copy has
# the original's template keys; those it should keep are declared, the others
# are removed from it.
resource "corvane_image" "debian_copy" {
  name             = "debian-12-copy"
  datastore_id     = data.corvane_datastore.default.id
  clone_from_image = corvane_image.debian.name
  description      = "Copy of the Debian 12 base image"
  dev_prefix       = corvane_image.debian.dev_prefix
  driver           = corvane_image.debian.driver
  format           = corvane_image.debian.format
}
