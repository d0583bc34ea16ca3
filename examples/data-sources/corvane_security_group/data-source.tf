# The security group named "web" and the number of its rules.
data "corvane_security_group" "web" {
  name = "web"
}

output "web_rule_count" {
  value = length(data.corvane_security_group.web.rule)
}
