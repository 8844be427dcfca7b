#!/bin/sh
# Test certificates for the local HTTPS server: an authority, a server
# certificate for 127.0.0.1 it signs, one for another host name it signs, and a
# self-signed one nobody trusts. Usage: make_certs.sh DIR
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -days 3650 -subj /CN=talmox-vigil-test-ca -out ca.pem
signed() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  printf 'subjectAltName=%s\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
signed good IP:127.0.0.1,DNS:localhost
signed other DNS:other.invalid
key untrusted.key
openssl req -x509 -new -key untrusted.key -days 3650 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -out untrusted.pem
