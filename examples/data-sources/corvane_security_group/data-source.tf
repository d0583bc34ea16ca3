terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_security_group" "web" {
  name = "web"

  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "80,443"
  }

  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}

# The security group named "web" and the number of its rules.
data "corvane_security_group" "web" {
  name = corvane_security_group.web.name

  # Read after the create (also for hosts that would read it at plan).
  depends_on = [corvane_security_group.web]
}

output "web_rule_count" {
  value = length(data.corvane_security_group.web.rule)
}
