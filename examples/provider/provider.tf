terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# Each setting can also come from its environment variable instead
# (CORVANE_ENDPOINT, CORVANE_USERNAME, CORVANE_PASSWORD); keep the password
# out of the configuration.
provider "corvane" {
  endpoint = var.corvane_endpoint
  username = var.corvane_username
  password = var.corvane_password
}

variable "corvane_endpoint" {
  type    = string
  default = "http://127.0.0.1:2633/RPC2"
}

variable "corvane_username" {
  type    = string
  default = "admin"
}

variable "corvane_password" {
  type      = string
  sensitive = true
}
