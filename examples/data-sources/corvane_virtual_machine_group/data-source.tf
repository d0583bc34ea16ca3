# An existing virtual machine group by name, with its roles and the machines
# that joined each of them.
data "corvane_virtual_machine_group" "shop" {
  name = "shop"
}

output "shop_web_machines" {
  value = [for r in data.corvane_virtual_machine_group.shop.role : r.vms if r.name == "web"]
}
