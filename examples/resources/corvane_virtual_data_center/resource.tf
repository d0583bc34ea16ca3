terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# A virtual data center that hands two hosts, the image datastore, the default
# cluster and a network of the local zone to two groups; the seeded entities
# are found by their names.
data "corvane_zone" "local" {
  name = "CorvaneZone"
}

data "corvane_cluster" "default" {
  name = "default"
}

data "corvane_host" "first" {
  name = "host01"
}

data "corvane_host" "second" {
  name = "host02"
}

data "corvane_datastore" "default" {
  name = "default"
}

resource "corvane_group" "web" {
  name                  = "web-team"
  template              = "DESCRIPTION=\"Web team\""
  delete_on_destruction = true
}

resource "corvane_group" "db" {
  name                  = "db-team"
  template              = "DESCRIPTION=\"Database team\""
  delete_on_destruction = true
}

resource "corvane_virtual_network" "production" {
  name   = "production"
  type   = "bridge"
  bridge = "br0"

  ar {
    ip4  = "10.2.0.10"
    size = 100
  }
}

resource "corvane_virtual_data_center" "production" {
  name      = "production"
  group_ids = [corvane_group.web.id, corvane_group.db.id]

  zones {
    id            = data.corvane_zone.local.id
    host_ids      = [data.corvane_host.first.id, data.corvane_host.second.id]
    datastore_ids = [data.corvane_datastore.default.id]
    vnet_ids      = [corvane_virtual_network.production.id]
    cluster_ids   = [data.corvane_cluster.default.id]
  }
}
