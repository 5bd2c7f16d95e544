#!/usr/bin/env bash
# The CRC-32 kernel against its floor: runs cartwise_bench's crc32_update, plain_byte_loop
# and zlib_crc32 benchmarks REPETITIONS times (default 20) in random order, so that a
# drift of the machine's speed meets all three alike, on one CPU, and prints the median
# throughput of each at each size with crc32_update's over the plain loop's.
#
#   bench/kernel.sh [BUILD_DIR]      (default: build-bench; cartwise_bench must be built)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-bench}")"
bench="$build/bench/cartwise_bench"
[[ -x "$bench" ]] || { echo "build $bench first (docs/PERFORMANCE.md tells how)" >&2; exit 1; }

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
"${pin[@]}" "$bench" --benchmark_filter='^(crc32_update|plain_byte_loop|zlib_crc32)/' \
  --benchmark_repetitions="${REPETITIONS:-20}" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '
    $1 ~ /_median"$/ {
      gsub(/"/, "", $1); sub(/_median$/, "", $1); split($1, part, "/")
      rate[part[1], part[2]] = $6 / 1048576
      if (!(part[2] in seen)) { seen[part[2]] = 1; sizes[++n] = part[2] }
    }
    END {
      for (i = 2; i <= n; i++) {  # sizes in ascending order
        v = sizes[i]
        for (j = i - 1; j >= 1 && sizes[j] + 0 > v + 0; j--) sizes[j + 1] = sizes[j]
        sizes[j + 1] = v
      }
      printf "%9s %14s %16s %11s %8s\n", "bytes", "crc32_update", "plain_byte_loop",
             "zlib_crc32", "ratio"
      for (i = 1; i <= n; i++) {
        s = sizes[i]
        printf "%9s %10.1f MiB/s %12.1f MiB/s %7.0f MiB/s %8.3f\n", s, rate["crc32_update", s],
               rate["plain_byte_loop", s], rate["zlib_crc32", s],
               rate["crc32_update", s] / rate["plain_byte_loop", s]
      }
      print "(median throughput; ratio: crc32_update over plain_byte_loop)"
    }'
