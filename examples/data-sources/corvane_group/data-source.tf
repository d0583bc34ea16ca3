terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_group" "developers" {
  name                  = "developers"
  template              = "DESCRIPTION=\"Application developers\""
  delete_on_destruction = true
}

# The members and quotas of a group, looked up by its name.
data "corvane_group" "developers" {
  name = corvane_group.developers.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_group.developers]
}

output "developers_users" {
  value = data.corvane_group.developers.users
}
