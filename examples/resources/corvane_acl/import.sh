# An ACL rule is imported by its ID.
terraform import corvane_acl.users_manage_images 42
