# The image named "debian-12" that carries the tag environment = "production".
data "corvane_image" "debian" {
  name = "debian-12"

  tags = {
    environment = "production"
  }
}

output "debian_image_id" {
  value = data.corvane_image.debian.id
}
