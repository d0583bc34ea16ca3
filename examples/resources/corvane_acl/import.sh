# An ACL rule is imported by its ID.
terraform import corvane_acl.vm_10 42
