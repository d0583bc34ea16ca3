terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The user alice: her ID (for an ACL rule that grants her rights) and her groups.
data "corvane_user" "alice" {
  name = "alice"
}

resource "corvane_acl" "alice_uses_images" {
  user     = "#${data.corvane_user.alice.id}"
  resource = "IMAGE/*"
  rights   = "USE"
}

output "alice_primary_group" {
  value = data.corvane_user.alice.primary_group_name
}

output "alice_group_ids" {
  value = data.corvane_user.alice.group_ids
}
