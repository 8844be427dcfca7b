# Root module of the mixed fixture.
variable "region" {
  default = "us-east-1"
}

variable "instance_type" {
  description = "EC2 size"
  default     = "t3.micro"
}

locals {
  env  = "prod"
  name = "app-${local.env}"
}

resource "aws_instance" "tf_web" {
  ami           = "ami-123"
  instance_type = var.instance_type
  tags = {
    Name              = "${local.name}"
    talmox_storage_gb = 100
  }
}

resource "aws_s3_bucket" "tf_logs" {
  bucket = "logs-${var.env_suffix}"
}
