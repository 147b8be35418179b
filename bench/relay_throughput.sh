#!/usr/bin/env bash
# The relay channel's data path: two real channel ends through the Node test relay on loopback (send -> relay ->
# reassemble -> parse, JSON bodies of 60 KB to 1 MB), each end on a runtime of two threads as the app's runtime has
# several (and on one thread, beside), next to bare websocket frames through the same relay; the C++ part alone in
# one thread; and the AEAD figure beside OpenSSL's own ChaCha20-Poly1305 at the same block size.
# The two sides of every comparison run interleaved (A B A B ...) and the median of each is shown. Builds an
# optimised copy of the core in build-bench/ first, or uses the given build folder.
#
#   bash bench/relay_throughput.sh [rounds] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds="${1:-3}"
driver=$(build_driver bench_relay_throughput "${2:-}")
start_test_relay
goal=500

# A run's MB/s and the CPU its process spent per MB ("<MB/s> <ms>"; the CPU is "-" where the run prints none), or
# nothing when the run failed (the driver checks every received message).
figures() {
  "$@" | awk -F': ' '
    NR == 1 { sub(/ MB\/s$/, "", $2); mbps = $2 }
    /^CPU of this process/ { split($2, w, " "); cpu = w[1] }
    END { if (mbps != "") print mbps, (cpu != "" ? cpu : "-") }'
}

print_load
echo "CPU: milliseconds of the sending and receiving process's CPU per MB (the relay's own not counted)"
printf '%-40s %15s %10s %15s %10s %8s %15s %15s\n' "message size" "channel (Node)" "CPU" "frames (Node)" "CPU" \
  "ratio" "channel (C++)" "1 thread (Node)"
for bytes in 61440 262144 1048576; do
  messages=$((128 * 1048576 / bytes))
  a=() b=() c=() d=() ac=() bc=()
  for _ in $(seq "$rounds"); do
    read -r v cpu <<<"$(figures "$driver" channel "$relay_port" "$bytes" "$messages" 2)"
    a+=("$v") ac+=("$cpu")
    read -r v cpu <<<"$(figures "$driver" frames "$relay_port" "$bytes" "$messages")"
    b+=("$v") bc+=("$cpu")
    read -r v cpu <<<"$(figures "$driver" channel-local "$bytes" "$((2 * messages))" 2)"
    c+=("$v")
    read -r v cpu <<<"$(figures "$driver" channel "$relay_port" "$bytes" "$messages" 1)"
    d+=("$v")
  done
  for v in "${a[@]}" "${b[@]}" "${c[@]}" "${d[@]}"; do [ -n "$v" ] || { echo "a run failed" >&2; exit 1; }; done
  ma=$(median_of "${a[@]}") mb=$(median_of "${b[@]}") mc=$(median_of "${c[@]}") md=$(median_of "${d[@]}")
  mac=$(median_of "${ac[@]}") mbc=$(median_of "${bc[@]}")
  printf '%-40s %10s MB/s %7s ms %10s MB/s %7s ms %8s %10s MB/s %10s MB/s\n' \
    "$bytes bytes of text, $messages messages" "$ma" "$mac" "$mb" "$mbc" "$(ratio_of "$ma" "$mb")" "$mc" "$md"
  print_load
done
for pair in "through the Node test relay:$ma" "through the C++ forwarder:$mc"; do
  awk -v what="${pair%%:*}" -v v="${pair##*:}" -v g="$goal" 'BEGIN {
    printf "goal: >= %d MB/s end to end for 1 MB messages, %s %s (%.2fx the goal)\n", g, what,
      (v >= g ? "met" : "NOT MET"), v / g }'
done

echo
"$driver" body 3

echo
ours=() ref=()
for _ in $(seq "$rounds"); do
  ours+=("$("$driver" crypto 1 | awk -F': ' '/^AEAD work/ { sub(/ MB\/s$/, "", $2); print $2 }')")
  ref+=("$(openssl speed -evp chacha20-poly1305 -bytes 60000 -seconds 1 2>/dev/null |
    awk '/^ChaCha20-Poly1305/ { sub(/k$/, "", $2); printf "%.1f\n", $2 / 1000 }')")
done
mo=$(median_of "${ours[@]}") mr=$(median_of "${ref[@]}")
echo "AEAD work, 60000-byte chunks: channel $mo MB/s, openssl speed -evp chacha20-poly1305 $mr MB/s" \
  "($(ratio_of "$mo" "$mr"); goal: >= 0.9x)"
"$driver" crypto 1 | grep handshake
print_load
