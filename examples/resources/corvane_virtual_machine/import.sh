# A machine is imported by its ID.
terraform import corvane_virtual_machine.web 42
