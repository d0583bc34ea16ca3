# A security group is imported by its ID.
terraform import corvane_security_group.web 26
