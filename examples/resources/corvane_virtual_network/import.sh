# A virtual network is imported by its numeric ID.
terraform import corvane_virtual_network.private 12
