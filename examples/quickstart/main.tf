# The quick start: one access rule, created in the Corvane cloud that the
# CORVANE_ENDPOINT, CORVANE_USERNAME and CORVANE_PASSWORD variables name
# (scripts/quickstart.sh points them at a local corvane-sim).
terraform {
  required_providers {
    corvane = {
      source = "corvane/corvane"
    }
  }
}

provider "corvane" {}

# Members of group 1 may use every image and every template.
resource "corvane_acl" "group_uses_images" {
  user     = "@1"
  resource = "IMAGE+TEMPLATE/*"
  rights   = "USE"
}

output "acl_id" {
  value = corvane_acl.group_uses_images.id
}
