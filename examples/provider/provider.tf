terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The password comes from CORVANE_PASSWORD, so that it stays out of the
# configuration; the endpoint and the user may come from CORVANE_ENDPOINT and
# CORVANE_USERNAME too.
provider "corvane" {
  endpoint = var.corvane_endpoint
  username = var.corvane_username
}

variable "corvane_endpoint" {
  type    = string
  default = "http://127.0.0.1:2633/RPC2"
}

variable "corvane_username" {
  type    = string
  default = "admin"
}
