# A group with two members, one of them its administrator, and quotas of
# every kind. The group is removed from the cloud on destroy.
resource "corvane_group" "developers" {
  name                  = "developers"
  template              = "DESCRIPTION=\"Application developers\""
  users                 = [3, 5]
  admins                = [3]
  delete_on_destruction = true

  quotas {
    datastore_quotas {
      id     = 1
      images = 10
      size   = 20000
    }
    network_quotas {
      id     = 0
      leases = 16
    }
    image_quotas {
      id          = 7
      running_vms = 4
    }
    vm_quotas {
      cpu            = 8.5
      memory         = 16384
      running_cpu    = 4
      running_memory = 8192
      vms            = 10
    }
  }
}
