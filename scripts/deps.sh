#!/usr/bin/env bash
# Installs, from Debian's or Ubuntu's packages, whatever the build, the demo
# and the tests need and the machine lacks. Uses sudo unless run as root.
set -euo pipefail

packages=(g++ make cmake octave octave-dev libgtest-dev libgmock-dev libbenchmark-dev binutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
