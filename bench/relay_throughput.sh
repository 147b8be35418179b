#!/usr/bin/env bash
# The relay channel's data-path throughput beside OpenSSL's own ChaCha20-Poly1305 figure at the same block size,
# and the handshake time. Builds an optimised copy of the core in build-bench/ first.
#
#   bash bench/relay_throughput.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-2}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_UI=OFF -DPELKO_BUILD_DESKTOP=OFF \
  -DPELKO_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target bench_relay_throughput >/dev/null

build-bench/bench_relay_throughput "$seconds"
openssl_k=$(openssl speed -evp chacha20-poly1305 -bytes 60000 -seconds "$seconds" 2>/dev/null |
  awk '/^ChaCha20-Poly1305/ { sub(/k$/, "", $2); print $2 }')
awk -v k="$openssl_k" 'BEGIN { printf "openssl  speed -evp chacha20-poly1305, 60000-byte blocks:     %10.1f MB/s\n", k / 1000 }'
