resource "aws_instance" "gpu" {
  instance_type = "p3.8xlarge"
  count         = 50
}
resource "google_compute_instance" "g" {
  machine_type = "a2-highgpu-1g"
  guest_accelerator { type = "nvidia-tesla-v100" }
}
resource "aws_nat_gateway" "nat" {}
resource "aws_db_instance" "db" {
  multi_az = true
  instance_class = "db.r5.24xlarge"
}
