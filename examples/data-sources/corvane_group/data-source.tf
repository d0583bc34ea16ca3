# The members and quotas of an existing group.
data "corvane_group" "developers" {
  name = "developers"
}

output "developers_users" {
  value = data.corvane_group.developers.users
}
