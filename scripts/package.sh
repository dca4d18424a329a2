#!/usr/bin/env bash
# Installs what is missing, builds kvctl and kvd-sim in build/, makes the
# Debian package (build/package/kvctl_<version>-1_<arch>.deb) and installs it
# with apt, which brings in the libraries it depends on. With --no-install
# the package is only built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
(cd build && cpack --config CPackConfig.cmake >/dev/null)
deb=$(ls -t build/package/kvctl_*.deb | head -n 1)
echo "built $deb"
[ "${1:-}" = "--no-install" ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
echo "installed: $(kvctl -version); remove with: dpkg -r kvctl"
