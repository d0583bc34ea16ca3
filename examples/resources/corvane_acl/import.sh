# An ACL rule is imported by its ID.
terraform import corvane_acl.alice_uses_images 42
