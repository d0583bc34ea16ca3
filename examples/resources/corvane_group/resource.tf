terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# A group whose member and administrator is user 0, with quotas on datastore
# 1 and on virtual machines. The group is removed from the cloud on destroy.
resource "corvane_group" "developers" {
  name                  = "developers"
  template              = "DESCRIPTION=\"Application developers\""
  users                 = [0]
  admins                = [0]
  delete_on_destruction = true

  quotas {
    datastore_quotas {
      id     = 1
      images = 10
      size   = 20000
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
