terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The host named host01: the cluster it belongs to and its state.
data "corvane_host" "host01" {
  name = "host01"
}

output "host01_cluster" {
  value = data.corvane_host.host01.cluster
}

output "host01_state" {
  value = data.corvane_host.host01.state
}
