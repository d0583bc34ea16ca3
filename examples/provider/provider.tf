terraform {
  required_providers {
    corvane = {
      source = "corvane/corvane"
    }
  }
}

# Each setting may come from its environment variable instead:
# CORVANE_ENDPOINT, CORVANE_USERNAME, CORVANE_PASSWORD.
provider "corvane" {
  endpoint = "http://127.0.0.1:2633/RPC2"
  username = "admin"
  password = var.corvane_password
}

variable "corvane_password" {
  type      = string
  sensitive = true
}
