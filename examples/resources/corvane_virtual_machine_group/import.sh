# A virtual machine group is imported by its ID.
terraform import corvane_virtual_machine_group.shop 4
