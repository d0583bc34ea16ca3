# An image is imported by its ID.
terraform import corvane_image.debian 12
