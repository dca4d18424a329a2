#!/usr/bin/env bash
# Installs what is missing, builds kvctl and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target kvctl
./build/src/kvctl/kvctl -help
