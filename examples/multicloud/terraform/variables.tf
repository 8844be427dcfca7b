variable "region" {
  description = "AWS region of the storefront"
  type        = string
  default     = "us-east-1"
}

variable "web_instance_type" {
  type    = string
  default = "t3.medium"
}

variable "environment" {
  type    = string
  default = "staging"
}

locals {
  db_class     = "db.t3.medium"
  service_name = "${var.environment}-storefront"
}
