terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

# Web servers on hosts 0 and 1, kept on the same host; databases kept apart
# from each other and off host 0.
resource "corvane_virtual_machine_group" "shop" {
  name        = "shop"
  permissions = "640"
  group       = "users"

  role {
    name         = "web"
    host_affined = [0, 1]
    policy       = "AFFINED"
  }

  role {
    name              = "db"
    host_anti_affined = [0]
    policy            = "ANTI_AFFINED"
  }

  tags = {
    env = "prod"
  }
}
