terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# SSH and HTTP(S) in, everything out; rule changes are pushed to the
# machines that use the group.
resource "corvane_security_group" "web" {
  name        = "web"
  description = "Web servers"
  permissions = "640"

  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22,80,443"
  }

  rule {
    protocol  = "ICMP"
    rule_type = "INBOUND"
    icmp_type = "8"
  }

  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }

  tags = {
    team = "frontend"
  }
}

# Traffic from one address range only; changes reach running machines only
# when their rules are committed by other means.
resource "corvane_security_group" "admin" {
  name   = "admin"
  commit = false

  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    ip        = "10.0.0.0"
    size      = "256"
    range     = "22"
  }
}
