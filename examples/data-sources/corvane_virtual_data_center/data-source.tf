# The groups and zone members of an existing virtual data center.
data "corvane_virtual_data_center" "production" {
  name = "production"
}

output "production_groups" {
  value = data.corvane_virtual_data_center.production.group_ids
}
