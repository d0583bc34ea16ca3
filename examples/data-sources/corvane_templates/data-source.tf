terraform {
  required_providers {
    corvane = {
      source  = "corvane/corvane"
      version = "~> 0.1"
    }
  }
}

resource "corvane_template" "web" {
  for_each = { small = 256, large = 1024 }
  name     = "web-${each.key}"
  cpu      = 0.5
  memory   = each.value

  tags = {
    team = "web"
  }
}

# The web team's templates, with their sizes.
data "corvane_templates" "web" {
  tags = {
    team = "web"
  }

  # Read after the creates (also for hosts that would read it at plan).
  depends_on = [corvane_template.web]
}

output "web_template_memory" {
  value = { for t in data.corvane_templates.web.templates : t.name => t.memory }
}
