# A group is imported by its ID.
terraform import corvane_group.developers 104
