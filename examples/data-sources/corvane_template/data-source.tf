# An existing template by name; its ID and machine attributes are known at plan.
data "corvane_template" "base" {
  name = "debian-12"
}

output "base_template_id" {
  value = data.corvane_template.base.id
}

output "base_template_disks" {
  value = data.corvane_template.base.disk
}
