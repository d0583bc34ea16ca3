terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The local zone: its ID (for a virtual data center's members) and its endpoint.
data "corvane_zone" "local" {
  name = "CorvaneZone"
}

output "local_zone_id" {
  value = data.corvane_zone.local.id
}

output "local_zone_endpoint" {
  value = data.corvane_zone.local.endpoint
}
