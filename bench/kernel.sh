#!/usr/bin/env bash
# The CRC-32 kernels side by side: runs cartwise_bench's crc32_* benchmarks (crc32_update,
# each kernel of ours that this CPU runs, the plain byte loop, and zlib, libdeflate and
# ISA-L where the build found them) REPETITIONS times (default 20) in random order, so that
# a drift of the machine's speed meets them all alike, on one CPU, and prints the median
# throughput of each at each size in MiB/s, then crc32_update's over the fastest library's
# and the table kernel's over the plain loop's; where the CPU runs the 512-bit kernel, also
# crc32_update's and ISA-L's over the multiplier's own rate (multiplier_bound: the 512-bit
# loop without its loads, which no kernel that folds by VPCLMULQDQ can pass); and the spread
# of crc32_update's and ISA-L's repetitions.
#
#   bench/kernel.sh [BUILD_DIR]      (default: build-bench; cartwise_bench must be built)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-bench}")"
bench="$build/bench/cartwise_bench"
[[ -x "$bench" ]] || { echo "build $bench first (docs/PERFORMANCE.md tells how)" >&2; exit 1; }

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
"${pin[@]}" "$bench" --benchmark_filter='^crc32_' \
  --benchmark_repetitions="${REPETITIONS:-20}" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '
    $1 ~ /_cv"$/ {
      gsub(/"/, "", $1); sub(/_cv$/, "", $1); split($1, part, "/")
      name = part[1]; sub(/^crc32_/, "", name)
      cv[name, part[2]] = $6 * 100
    }
    $1 ~ /_median"$/ {
      gsub(/"/, "", $1); sub(/_median$/, "", $1); split($1, part, "/")
      name = part[1]; sub(/^crc32_/, "", name)
      rate[name, part[2]] = $6 / 1048576
      if (!(name in named)) { named[name] = 1; names[++m] = name }
      if (!(part[2] in seen)) { seen[part[2]] = 1; sizes[++n] = part[2] }
    }
    END {
      for (i = 2; i <= n; i++) {  # sizes in ascending order
        v = sizes[i]
        for (j = i - 1; j >= 1 && sizes[j] + 0 > v + 0; j--) sizes[j + 1] = sizes[j]
        sizes[j + 1] = v
      }
      printf "%-16s", "MiB/s"
      for (i = 1; i <= n; i++) printf " %10s", sizes[i]
      printf "\n"
      for (k = 1; k <= m; k++) {
        printf "%-16s", names[k]
        for (i = 1; i <= n; i++) printf " %10.0f", rate[names[k], sizes[i]]
        printf "\n"
      }
      printf "%-16s", "update/library"
      for (i = 1; i <= n; i++) {
        best = 0
        for (k = 1; k <= m; k++)
          if (names[k] ~ /^(zlib|libdeflate|isal)$/ && rate[names[k], sizes[i]] > best)
            best = rate[names[k], sizes[i]]
        printf " %10.3f", rate["update", sizes[i]] / best
      }
      for (b = 1; b <= m; b++) if (names[b] == "multiplier_bound") {
        split("update isal", over, " ")
        for (o = 1; o <= 2; o++) if ((over[o], sizes[1]) in rate) {
          printf "\n%-16s", over[o] "/bound"
          for (i = 1; i <= n; i++) printf " %10.3f", rate[over[o], sizes[i]] / rate["multiplier_bound", sizes[i]]
        }
      }
      for (k = 1; k <= m; k++) if (names[k] ~ /^(update|isal)$/) {
        printf "\n%-16s", names[k] " cv %"
        for (i = 1; i <= n; i++) printf " %10.1f", cv[names[k], sizes[i]]
      }
      printf "\n%-16s", "table/plain"
      for (i = 1; i <= n; i++) printf " %10.3f", rate["table", sizes[i]] / rate["plain_byte_loop", sizes[i]]
      print "\n(medians; update/library: crc32_update over the fastest of zlib, libdeflate and ISA-L;"
      print "cv: the standard deviation of the repetitions over their mean)"
    }'
