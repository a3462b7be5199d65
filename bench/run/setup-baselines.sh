#!/usr/bin/env bash
# Installs the comparison tools of the run benchmarks from Debian packages:
# jq and gojq (the twins of bench/run/versus-jq.sh), hyperfine, time and a C
# compiler. For benchmarking only: the product and its tests need none of them.
#   sudo bench/run/setup-baselines.sh
set -euo pipefail
packages=(jq gojq hyperfine time gcc)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "already installed: ${packages[*]}"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
