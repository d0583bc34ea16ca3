# A template is imported by its ID.
terraform import corvane_template.web 12
