terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# A virtual data center that hands hosts 0 and 1, datastore 1, cluster 0 and
# a network of zone 0 to two groups.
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
    id            = 0
    host_ids      = [0, 1]
    datastore_ids = [1]
    vnet_ids      = [corvane_virtual_network.production.id]
    cluster_ids   = [0]
  }
}
