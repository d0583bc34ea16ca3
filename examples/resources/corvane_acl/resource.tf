terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The user, group and cluster the rules name, found by their names.
data "corvane_user" "alice" {
  name = "alice"
}

data "corvane_group" "users" {
  name = "users"
}

data "corvane_cluster" "default" {
  name = "default"
}

# alice may use every image.
resource "corvane_acl" "alice_uses_images" {
  user     = "#${data.corvane_user.alice.id}"
  resource = "IMAGE/*"
  rights   = "USE"
}

# Members of the group "users" may use and manage every template.
resource "corvane_acl" "users_manage_templates" {
  user     = "@${data.corvane_group.users.id}"
  resource = "TEMPLATE/*"
  rights   = "USE+MANAGE"
}

# Every user may create networks and security groups in the default cluster.
resource "corvane_acl" "everyone_creates_networks" {
  user     = "*"
  resource = "NET+SECGROUP/%${data.corvane_cluster.default.id}"
  rights   = "CREATE"
}
