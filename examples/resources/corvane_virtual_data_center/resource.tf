# A virtual data center that hands hosts, a datastore and a network of zone 0
# and a host of zone 1 to two groups.
resource "corvane_virtual_data_center" "production" {
  name      = "production"
  group_ids = [100, 101]

  zones {
    id            = 0
    host_ids      = [0, 1]
    datastore_ids = [1]
    vnet_ids      = [2]
    cluster_ids   = [0]
  }

  zones {
    id       = 1
    host_ids = [4]
  }
}
