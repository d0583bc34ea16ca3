# The image named "debian-12", with the value of its tag "environment".
data "corvane_image" "debian" {
  name = "debian-12"

  tags = {
    environment = ""
  }
}

output "debian_image_id" {
  value = data.corvane_image.debian.id
}
