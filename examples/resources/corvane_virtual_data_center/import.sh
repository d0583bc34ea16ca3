# A virtual data center is imported by its ID.
terraform import corvane_virtual_data_center.production 4
