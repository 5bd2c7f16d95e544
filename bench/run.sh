#!/usr/bin/env bash
# The end-to-end benchmark: makes a collection of some 1,950 files and 410 MiB in a
# temporary folder; times `cartwise list`, `cartwise inventory`, `cartwise scan` and
# `cartwise rename` on it with
# hyperfine, each on a fresh copy of the folder, beside the floors measured in the same
# rounds (the read floor: every file a run reads whole, opened and read into one
# page-aligned buffer, nothing hashed; and crc32_update over the same bytes from memory)
# and beside bench/list.py, a Python script doing a list run's job with zlib.crc32;
# reports each run's peak resident memory and, with valgrind, its instruction count; and
# prints each run's time over the read floor and over read + hash (the same files read and
# hashed with the program's own kernel, timed in the same rounds), and the script's and the
# inventory's over the list run's. With strace, it counts the system calls of a whole list
# run (strace -c -f) and gives them a file listed. Then the list run and read + hash on
# TINY_IMAGES (default 50000; 0 leaves them out) images of 1 KiB that no row knows, in the
# same rounds (with a baseline, its list run too).
#
#   bench/run.sh [--saves] [BUILD_DIR]   (default: build-bench at the top of the source tree)
#
# --saves: each warm round also times a rename run over the same collection with a save
# file beside every third image (`cartwise_bench_collection saves`), right before or after
# the rename run without them (in turn, round by round), and the script prints the run with
# saves over the one without of its own round.
#
# Needs cmake, g++, hyperfine, GNU time (/usr/bin/time) and python3; valgrind and strace
# are optional.
# ROUNDS (default 10) sets the number of rounds. Each round times every command once and
# the kernel three times, so that a drift of the machine's speed during the benchmark
# (common on a shared virtual machine) meets every command alike; a run's ratio is taken
# against the floor of its own round. The build is a Release build.
#
# Then cold rounds (COLD_ROUNDS, default ROUNDS; 0 leaves them out): the collection's pages
# are dropped from the page cache before each cold command (`cartwise_bench_collection
# evict`), and each round times the cold read floors (cat, one file after another; and the
# cold floor: the same files read by sixteen readers at once, which keeps the device as busy
# as it gets; and the same files read by sixteen cat at once), a cold list run and a warm
# list run, once each; the cold list run is taken over the cold floor, over the sixteen cat
# and over the warm list run of its own round. Eviction needs a file
# system that keeps its files' pages in the page cache only (not tmpfs): the script says
# how many pages stayed after evicting. PIN_CPU=<n> runs the cold rounds' commands on CPU n
# (taskset), which steadies them on a busy machine.
#
# A baseline, a second program timed beside the tree's: COMPARE=<program> (another build of
# cartwise, for instance an older commit's, Release as this one) or
# BASELINE_OPTIONS="<cmake options>" (for instance -DCARTWISE_HARDEN=OFF), which builds the
# program with those options in BUILD_DIR-baseline. Its list run is timed in every warm
# round, and its cold and warm list runs in every cold round, each on a fresh copy, before
# the program's own in odd rounds and after them in even ones; then the script prints the
# list run over the baseline's of its own round, warm and cold, and both programs'
# instruction counts.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
saves=0
if [[ ${1:-} == --saves ]]; then
  saves=1
  shift
fi
build="$(realpath -m "${1:-$root/build-bench}")"
rounds="${ROUNDS:-10}"
cold_rounds="${COLD_ROUNDS:-$rounds}"
pin=""
[[ -z "${PIN_CPU:-}" ]] || pin="taskset -c $PIN_CPU "

for tool in cmake hyperfine /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh needs $tool" >&2; exit 1; }
done

echo "== building the program and the collection helper in $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target cartwise cartwise_bench_collection >/dev/null
cartwise="$build/cartwise"
helper="$build/bench/cartwise_bench_collection"
baseline=""
baseline_name=""
if [[ -n ${COMPARE:-} && -n ${BASELINE_OPTIONS:-} ]]; then
  echo "bench/run.sh takes COMPARE or BASELINE_OPTIONS, not both" >&2
  exit 1
elif [[ -n ${COMPARE:-} ]]; then
  baseline="$(realpath "$COMPARE")"
  [[ -x $baseline ]] || { echo "COMPARE: $COMPARE is not a program" >&2; exit 1; }
  baseline_name="$baseline"
elif [[ -n ${BASELINE_OPTIONS:-} ]]; then
  echo "== building the baseline program in $build-baseline (Release $BASELINE_OPTIONS)"
  read -r -a baseline_options <<<"$BASELINE_OPTIONS"
  cmake -S "$root" -B "$build-baseline" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCARTWISE_BENCH=OFF "${baseline_options[@]}" >/dev/null
  cmake --build "$build-baseline" -j"$(nproc)" --target cartwise >/dev/null
  baseline="$build-baseline/cartwise"
  baseline_name="$BASELINE_OPTIONS"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/cartwise-e2e-XXXXXX")"
trap 'rm -rf "$work"' EXIT
collection="$work/collection"
copy="$work/run"
mkdir "$collection"

echo "== machine"
lscpu | sed -n 's/^Model name: *//p'
echo "$(nproc) CPUs online, $(free -m | awk '/^Mem:/ {print $2}') MiB memory, $(uname -sr)"

echo "== making the collection in $work"
"$helper" make "$collection" "$work/read.list"
if ((saves)); then
  # The same files (hard links) and the saves beside them.
  saves_collection="$work/collection-saves"
  cp -al "$collection" "$saves_collection"
  "$helper" saves "$saves_collection"
fi
read_files="$(tr -cd '\0' <"$work/read.list" | wc -c)"
per_reader=$(((read_files + 15) / 16))
read_floor="xargs -0 -a '$work/read.list' '$helper' read"
read_hash="xargs -0 -a '$work/read.list' '$helper' hash >/dev/null"
cold_floor="xargs -0 -P 16 -n $per_reader -a '$work/read.list' '$helper' read"
cold_cats="xargs -0 -P 16 -n $per_reader -a '$work/read.list' cat -- >/dev/null"
mkdir "$work/python"

# A fresh copy of the collection for every run: hard links to the same files, so that a
# rename moves the copy's names only, the contents stay in the page cache, and no data is
# copied. Making the copy is not timed, and it is written to the disk before the run
# (sync), so that no run pays for the copy's own changes. The read floor reads a fresh copy
# too: making and removing links changes each file's inode (its change time), after which
# the first read of a file updates its access time (relatime), work the program's reads of
# a fresh copy have to do and the floor's reads of files already read would not.
fresh_copy="rm -rf '$copy' && cp -al '$collection' '$copy' && sync"
fresh_copy_saves="rm -rf '$copy' && cp -al '${saves_collection:-}' '$copy' && sync"

# Appends the runs of hyperfine's round.csv to `samples` as "round,name,time,user,system".
append_round() {
  awk -F, -v round="$1" 'NR > 1 { print round "," $1 "," $4 "," $5 "," $6 }' "$work/round.csv" \
    >>"$2"
}

# Prints the median, minimum and maximum seconds of each run in `samples` (lines as
# append_round writes them), the medians of its user and system time, and, for every run
# not named in `unrated`, the same three of its time over `base`, the summed times of the
# runs named there in its own round, under the heading `ratio`.
summarize() {
  local samples="$1" base="$2" unrated="$3" ratio="$4"
  awk -F, -v base="$base" -v unrated="$unrated" -v ratio="$ratio" '
    function sort(values, n,   i, j, v) {
      for (i = 2; i <= n; i++) {
        v = values[i]
        for (j = i - 1; j >= 1 && values[j] > v; j--) values[j + 1] = values[j]
        values[j + 1] = v
      }
    }
    # median, min and max of the n values in a[] as one line
    function summary(a, n, format) {
      sort(a, n)
      return sprintf(format, n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2, a[1], a[n])
    }
    BEGIN {
      bases = split(base, base_names, " ")
      split(unrated, unrated_list, " ")
      for (k in unrated_list) skip[unrated_list[k]] = 1
    }
    { time[$2, $1] = $3; user[$2, $1] = $4; sys_time[$2, $1] = $5; if (!($2 in seen)) { seen[$2] = 1; order[++names] = $2; if (length($2) > width) width = length($2) } }
    $1 > rounds { rounds = $1 }
    END {
      if (width < 7) width = 7
      printf "%-" width "s %7s %7s %7s %7s %7s   %7s %7s %7s\n", "run", "median", "min", "max",
             "user", "system", ratio, "min", "max"
      for (k = 1; k <= names; k++) {
        name = order[k]
        delete t; delete r; delete u; delete y
        for (i = 1; i <= rounds; i++) {
          t[i] = time[name, i]
          u[i] = user[name, i]
          y[i] = sys_time[name, i]
          floor = 0
          for (b = 1; b <= bases; b++) floor += time[base_names[b], i]
          r[i] = time[name, i] / floor
        }
        line = summary(t, rounds, "%7.3f %7.3f %7.3f")
        line = line " " substr(summary(u, rounds, "%7.3f %7.3f %7.3f"), 1, 7)
        line = line " " substr(summary(y, rounds, "%7.3f %7.3f %7.3f"), 1, 7)
        if (!(name in skip)) line = line "   " summary(r, rounds, "%7.3f %7.3f %7.3f")
        printf "%-" width "s %s\n", name, line
      }
    }' "$samples"
}

echo "== timing: $rounds rounds of hyperfine, one run of each command per round; warm cache"
for ((round = 1; round <= rounds; round++)); do
  "$helper" kernel "$collection" 3 | sed -n "s/.*median \([0-9.]*\).*/$round,kernel,\1,\1,0/p" \
    >>"$work/samples.csv"
  warmup=0
  ((round > 1)) || warmup=1
  # Each command with the preparation before it.
  commands=(--prepare "$fresh_copy" -n read "cd '$copy' && $read_floor"
    --prepare "$fresh_copy" -n readhash "cd '$copy' && $read_hash")
  list=(--prepare "$fresh_copy" -n list "cd '$copy' && '$cartwise' list")
  # The inventory beside the list run, first in even rounds and second in odd ones, so that
  # its time over the list run's is taken in pairs.
  inventory=(--prepare "$fresh_copy" -n inventory "cd '$copy' && '$cartwise' inventory >/dev/null")
  if ((round % 2)); then
    list+=("${inventory[@]}")
  else
    list=("${inventory[@]}" "${list[@]}")
  fi
  if [[ -n $baseline ]]; then
    baseline_list=(--prepare "$fresh_copy" -n list-baseline "cd '$copy' && '$baseline' list")
    if ((round % 2)); then
      list=("${baseline_list[@]}" "${list[@]}")
    else
      list+=("${baseline_list[@]}")
    fi
  fi
  rename=(--prepare "$fresh_copy" -n rename "cd '$copy' && '$cartwise' rename")
  if ((saves)); then
    rename_saves=(--prepare "$fresh_copy_saves" -n rename-saves "cd '$copy' && '$cartwise' rename")
    if ((round % 2)); then
      rename+=("${rename_saves[@]}")
    else
      rename=("${rename_saves[@]}" "${rename[@]}")
    fi
  fi
  commands+=("${list[@]}"
    --prepare "$fresh_copy" -n scan "cd '$copy' && '$cartwise' scan"
    "${rename[@]}"
    --prepare true -n python
    "cd '$collection' && python3 '$root/bench/list.py' '$root/data/known_roms.txt' '$work/python'")
  hyperfine --style none --warmup "$warmup" --runs 1 --export-csv "$work/round.csv" \
    "${commands[@]}"
  append_round "$round" "$work/samples.csv"
  printf '.'
done
echo
hashed_bytes="$("$helper" kernel "$collection" 1 | sed -n 's/.* \([0-9]*\) bytes hashed.*/\1/p')"

echo "== peak resident memory (GNU time -v), one run each on a fresh copy"
for mode in list scan rename inventory; do
  bash -c "$fresh_copy"
  (cd "$copy" && /usr/bin/time -v -o "$work/memory-$mode.txt" "$cartwise" "$mode" \
    >/dev/null 2>&1)
  printf '%-7s %6s KiB\n' "$mode" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$work/memory-$mode.txt")"
done

if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  echo "== instructions in user space (callgrind; repeatable, unlike the times)"
  printf '%-13s %15s %15s %8s %12s\n' run instructions CRC-32 share per-byte
  # One line for the run named $1: program $2 in mode $3.
  count_instructions() {
    bash -c "$fresh_copy"
    (cd "$copy" && valgrind -q --tool=callgrind --callgrind-out-file="$work/callgrind-$1" \
      "$2" "$3" >/dev/null 2>&1)
    callgrind_annotate "$work/callgrind-$1" 2>/dev/null | tr -d , |
      awk -v name="$1" -v bytes="$hashed_bytes" '
        /PROGRAM TOTALS/ { total = $1 }
        /crc32_update\(|crc32_by_|::kernel\(/ { kernel += $1 }
        END { printf "%-13s %15.0f %15.0f %7.2f%% %12.3f\n", name, total, kernel,
              100 * kernel / total, kernel / bytes }'
  }
  for mode in list scan rename inventory; do
    count_instructions "$mode" "$cartwise" "$mode"
  done
  [[ -z $baseline ]] || count_instructions list-baseline "$baseline" list
  echo "(CRC-32: crc32_update and the kernels it calls, each width's ::kernel; per-byte:"
  echo " their instructions over the $hashed_bytes bytes hashed)"
fi

syscalls_line=""
if command -v strace >/dev/null; then
  echo "== system calls of a warm list run (strace -c -f), on a fresh copy"
  bash -c "$fresh_copy"
  (cd "$copy" && strace -c -f -o "$work/strace.txt" "$cartwise" list >/dev/null 2>&1)
  listed="$(find "$copy" -maxdepth 1 -iname '*.gb' | wc -l)"
  # Each call's row: % time, seconds, usecs/call, calls, [errors,] name.
  calls="$(awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { sum += $4 } END { print sum }' "$work/strace.txt")"
  syscalls_line="$(awk -v calls="$calls" -v files="$listed" \
    'BEGIN { printf "%d calls, %d files listed: %.2f calls a file", calls, files, calls / files }')"
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { printf "%-16s %8d\n", $NF, $4 }' "$work/strace.txt" |
    sort -k2 -n -r | head -12
fi

# The collection where the calls a file cost the most: TINY_IMAGES (default 50000; 0 leaves
# it out) images of 1 KiB, timed as list run and read + hash in the same rounds.
tiny_images="${TINY_IMAGES:-50000}"
tiny_rounds_done=""
if ((tiny_images > 0)); then
  echo "== $tiny_images images of 1 KiB: $rounds rounds of the list run and read + hash"
  tiny="$work/tiny"
  tiny_copy="$work/tiny-run"
  mkdir "$tiny"
  "$helper" tiny "$tiny" "$tiny_images" "$work/tiny.list"
  tiny_copy_cmd="rm -rf '$tiny_copy' && cp -al '$tiny' '$tiny_copy' && sync"
  for ((round = 1; round <= rounds; round++)); do
    warmup=0
    ((round > 1)) || warmup=1
    tiny_lists=(--prepare "$tiny_copy_cmd" -n tiny-list "cd '$tiny_copy' && '$cartwise' list")
    if [[ -n $baseline ]]; then
      tiny_lists+=(--prepare "$tiny_copy_cmd" -n tiny-list-baseline
        "cd '$tiny_copy' && '$baseline' list")
    fi
    hyperfine --style none --warmup "$warmup" --runs 1 --export-csv "$work/round.csv" \
      --prepare "$tiny_copy_cmd" -n tiny-readhash \
      "cd '$tiny_copy' && xargs -0 -a '$work/tiny.list' '$helper' hash >/dev/null" \
      "${tiny_lists[@]}"
    append_round "$round" "$work/tiny.csv"
    printf '.'
  done
  echo
  rm -rf "$tiny_copy"
  tiny_rounds_done=1
fi

if ((cold_rounds > 0)); then
  echo "== cold: $cold_rounds rounds, one run of each command per round; the collection's"
  echo "   pages evicted before the cold read and the cold list run${pin:+; on CPU $PIN_CPU}"
  evict="'$helper' evict '$collection' >/dev/null"
  "$helper" evict "$collection"
  # Adds to `lists` a cold list run and then a warm one of program $1, named with suffix $2.
  cold_and_warm() {
    lists+=(--prepare "$fresh_copy && $evict" -n "cold-list$2" "cd '$copy' && $pin'$1' list"
      --prepare "$fresh_copy" -n "warm-list$2" "cd '$copy' && $pin'$1' list")
  }
  for ((round = 1; round <= cold_rounds; round++)); do
    lists=()
    if [[ -n $baseline ]] && ((round % 2)); then
      cold_and_warm "$baseline" -baseline
    fi
    cold_and_warm "$cartwise" ""
    if [[ -n $baseline ]] && ((round % 2 == 0)); then
      cold_and_warm "$baseline" -baseline
    fi
    hyperfine --style none --runs 1 --export-csv "$work/round.csv" \
      --prepare "$evict" -n cold-read \
      "cd '$collection' && ${pin}xargs -0 -a '$work/read.list' cat -- >/dev/null" \
      --prepare "$evict" -n cold-floor "cd '$collection' && $cold_floor" \
      --prepare "$evict" -n cold-cat16 "cd '$collection' && $cold_cats" \
      "${lists[@]}"
    append_round "$round" "$work/cold.csv"
    printf '.'
  done
  echo
  "$helper" evict "$collection"
fi

echo "== seconds over $rounds rounds (medians of user and system time too), and each run"
echo "   over the read floor of its own round"
summarize "$work/samples.csv" read "read kernel python" /read
echo "== each run over read + hash (every file a run reads whole, read and hashed with the"
echo "   program's kernel) of its own round"
summarize "$work/samples.csv" readhash "read readhash kernel python" /rhash |
  awk 'NR == 1 || $1 == "list" || $1 == "scan" || $1 == "rename"'
if [[ -n $tiny_rounds_done ]]; then
  echo "== $tiny_images images of 1 KiB, unknown to the table: $rounds rounds, the list run"
  echo "   over read + hash of its own round"
  summarize "$work/tiny.csv" tiny-readhash "tiny-readhash" /rhash
fi
if [[ -n $syscalls_line ]]; then
  echo "== system calls a file (strace -c -f over a whole warm list run, over the files it lists)"
  echo "$syscalls_line"
fi
echo "== the Python script over the list run of its own round"
summarize "$work/samples.csv" list "read kernel list scan rename rename-saves" /list |
  awk 'NR == 1 || $1 == "python"'
echo "== the inventory run over the list run of its own round"
summarize "$work/samples.csv" list "read kernel list scan rename rename-saves python" /list |
  awk 'NR == 1 || $1 == "inventory"'
if ((saves)); then
  echo "== the rename run with saves over the rename run without them of its own round"
  grep -E '^[0-9]+,rename(-saves)?,' "$work/samples.csv" >"$work/saves.csv"
  summarize "$work/saves.csv" rename rename /rename | awk 'NR == 1 || $1 == "rename-saves"'
fi

if [[ -n $baseline ]]; then
  echo "== the list run over the baseline's ($baseline_name) of its own round"
  grep -E '^[0-9]+,list(-baseline)?,' "$work/samples.csv" >"$work/baseline.csv"
  summarize "$work/baseline.csv" list-baseline list-baseline /base
fi

if ((cold_rounds > 0)); then
  echo "== cold seconds over $cold_rounds rounds, and the cold list run over the cold floor"
  echo "   (sixteen readers), over sixteen cat reading the same files at once and over the"
  echo "   warm list run of its own round"
  unrated="cold-read cold-floor cold-cat16 warm-list warm-list-baseline"
  summarize "$work/cold.csv" cold-floor "$unrated" /floor
  summarize "$work/cold.csv" cold-cat16 "$unrated" /cat16 |
    awk 'NR == 1 || $1 ~ /^cold-list/'
  summarize "$work/cold.csv" warm-list "$unrated" /warm | awk 'NR == 1 || $1 == "cold-list"'
  if [[ -n $baseline ]]; then
    summarize "$work/cold.csv" warm-list-baseline "$unrated" /warm |
      awk '$1 == "cold-list-baseline"'
    echo "== the cold and the warm list run of the cold rounds over the baseline's"
    echo "   ($baseline_name) of its own round"
    summarize "$work/cold.csv" cold-list-baseline "$unrated cold-list-baseline" /base |
      awk 'NR == 1 || $1 == "cold-list"'
    summarize "$work/cold.csv" warm-list-baseline "cold-read cold-floor cold-cat16 warm-list-baseline" \
      /base | awk '$1 == "warm-list"'
  fi
fi
