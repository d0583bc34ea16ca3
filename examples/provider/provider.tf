terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# Every setting may come from the environment: CORVANE_ENDPOINT,
# CORVANE_USERNAME and CORVANE_PASSWORD. Keep the password there, out of the
# configuration. A setting given here wins over its variable; these two are
# null unless you give them a value (-var, a .tfvars file or
# TF_VAR_corvane_endpoint), and a null setting takes its environment variable.
provider "corvane" {
  endpoint = var.corvane_endpoint
  username = var.corvane_username
}

variable "corvane_endpoint" {
  type        = string
  description = "The cloud's XML-RPC URL, such as https://cloud.example.com/RPC2 (null: CORVANE_ENDPOINT)"
  default     = null
}

variable "corvane_username" {
  type        = string
  description = "The user to identify as (null: CORVANE_USERNAME)"
  default     = null
}

# A first look at the cloud: the zone the endpoint belongs to. `terraform
# plan` shows it, which proves the settings reach the cloud.
data "corvane_zone" "local" {
  name = "CorvaneZone"
}

output "zone_endpoint" {
  value = data.corvane_zone.local.endpoint
}
