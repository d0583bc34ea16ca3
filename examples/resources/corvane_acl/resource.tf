# User #3 may use and manage the virtual machine with ID 10.
resource "corvane_acl" "vm_10" {
  user     = "#3"
  resource = "VM/#10"
  rights   = "USE+MANAGE"
}

# Every user may create networks and security groups in cluster 0.
resource "corvane_acl" "everyone_creates_networks" {
  user     = "*"
  resource = "NET+SECGROUP/%0"
  rights   = "CREATE"
}
