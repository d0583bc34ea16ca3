terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# Members of group 1 ("users") may use and manage every image.
resource "corvane_acl" "users_manage_images" {
  user     = "@1"
  resource = "IMAGE/*"
  rights   = "USE+MANAGE"
}

# Every user may create networks and security groups in cluster 0.
resource "corvane_acl" "everyone_creates_networks" {
  user     = "*"
  resource = "NET+SECGROUP/%0"
  rights   = "CREATE"
}
