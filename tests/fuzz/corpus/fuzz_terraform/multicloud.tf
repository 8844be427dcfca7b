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
provider "aws" {
  region = var.region
}

resource "aws_instance" "web" {
  ami               = "ami-0c55b159cbfafe1f0"
  instance_type     = var.web_instance_type
  availability_zone = "us-east-1a"

  tags = {
    Name = local.service_name
  }
}

resource "aws_db_instance" "orders" {
  identifier        = "${local.service_name}-orders"
  engine            = "postgres"
  instance_class    = local.db_class
  allocated_storage = 100
  availability_zone = "us-east-1b"
}

resource "aws_s3_bucket" "assets" {
  bucket = "${local.service_name}-assets"

  tags = {
    talmox_storage_gb = 250
  }
}

resource "aws_lambda_function" "thumbnailer" {
  function_name = "thumbnailer"
  runtime       = "python3.11"
  memory_size   = 512

  tags = {
    talmox_requests_per_month = 3000000
    talmox_execution_ms       = 120
  }
}
