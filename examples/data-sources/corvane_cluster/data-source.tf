terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# The cluster named "default": its hosts and datastores.
data "corvane_cluster" "default" {
  name = "default"
}

output "default_cluster_hosts" {
  value = data.corvane_cluster.default.host_ids
}

output "default_cluster_datastores" {
  value = data.corvane_cluster.default.datastore_ids
}
