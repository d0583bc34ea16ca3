terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# A template text read into a map, one pair changed, and written again as a
# group's template; the output reads a vector's pair back from the group.
locals {
  base = provider::corvane::template_decode(<<-EOT
    DESCRIPTION="Operators"
    CONTACT=[ EMAIL="ops@example.com", PHONE="555-0199" ]
  EOT
  )
}

resource "corvane_group" "operators" {
  name                  = "operators"
  template              = provider::corvane::template_encode(merge(local.base, { DESCRIPTION = "Operators on call" }))
  delete_on_destruction = true
}

output "contact_email" {
  value = provider::corvane::template_decode(corvane_group.operators.template).CONTACT.EMAIL
}
