#!/usr/bin/env bash
# Installs the Debian packages the build needs; skips what is already there.
set -euo pipefail
pkgs=(build-essential cmake pkg-config ninja-build git
      libsqlite3-dev libsimdjson-dev libpcre2-dev libutf8proc-dev libicu-dev libcurl4-openssl-dev openssl
      libgtest-dev libgmock-dev python3
      unicode-data  # NameAliases.txt: the \N{...} name aliases of the Python parser
      clang libclang-rt-14-dev llvm-14)  # fuzz build: clang, libFuzzer, llvm-symbolizer
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# python3 may come from outside Debian (pyenv); accept any working command.
filtered=()
for p in "${missing[@]}"; do
  case "$p" in
    python3) command -v python3 >/dev/null || filtered+=("$p") ;;
    *) filtered+=("$p") ;;
  esac
done
if [ ${#filtered[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi
