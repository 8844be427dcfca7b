variable "size" { default = 3 }
variable "tier" {
  default = "gp3" # trailing comment
}
locals {
  base   = "svc-${var.tier}"
  double = "${local.base}-${local.base}"
  count  = 1_000
  ratio  = 0.5
  self   = "${local.self}x"
}
resource "aws_ebs_volume" "v" {
  size = var.size
  type = "${local.double}" // note
  iops = local.count
  name = 'single'
  tags = { a = "b" }
}
resource "google_compute_instance" "g" {}
resource "azurerm_linux_virtual_machine" "vm" {
  size = "Standard_B2s"
