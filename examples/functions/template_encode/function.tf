terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# A group's template written from a map: the quotes in the description are
# escaped as the template grammar requires, and the map of texts becomes the
# vector CONTACT=[ EMAIL="...", PHONE="..." ].
resource "corvane_group" "support" {
  name = "support"
  template = provider::corvane::template_encode({
    DESCRIPTION = "Second-line \"tier 2\" support"
    CONTACT = {
      EMAIL = "support@example.com"
      PHONE = "555-0100"
    }
  })
  delete_on_destruction = true
}
