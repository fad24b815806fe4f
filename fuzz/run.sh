#!/usr/bin/env bash
# Runs the fuzz targets of the `fuzz` preset, each for a given time, and prints a summary line per
# target (seconds, executions and their rate, coverage, features, corpus, peak memory, slowest
# input, crashers).
#
#   fuzz/run.sh [-t SECONDS] [-j PARALLEL] [TARGET...]     (default: 600 s each, 1 at a time,
#                                                          every target)
#
# Build first: cmake --preset fuzz && cmake --build --preset fuzz
#
# Each target starts from its committed corpus (fuzz/corpus/<target>, read only) and a scratch
# corpus of its own under $RILLOW_FUZZ_WORK (default /dev/shm/rillow-fuzz: the stores' atomic
# writes sync every file, which costs nothing in memory), where new inputs, logs and
# crashers (crash-*, leak-*, timeout-*, oom-*) land; copy a crasher into fuzz/corpus/<target>/
# once its fault is fixed. When it can (as root), the script runs each fuzzer without network
# (a namespace with only loopback) and as the user nobody, so that no fuzzed address, tracker or
# save path ever reaches the network or a file outside the scratch folders.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RILLOW_FUZZ_BUILD_DIR:-$here/build-fuzz}"
default_work=/tmp/rillow-fuzz
[ -d /dev/shm ] && [ -w /dev/shm ] && default_work=/dev/shm/rillow-fuzz
work="${RILLOW_FUZZ_WORK:-$default_work}"
seconds=600
parallel=1
while getopts "t:j:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    j) parallel="$OPTARG" ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(feed stremio subtitle_addon zip inflate text release_name stream_uri magnet torrent
           resume state_stores)
fi

# Longest input per target: the product's caps are far larger; these keep each run fast.
max_len() {
  case "$1" in
    stream_uri|magnet|release_name) echo 4096 ;;
    torrent|resume) echo 262144 ;;
    zip|inflate|text) echo 131072 ;;
    *) echo 65536 ;;
  esac
}

sandboxed=()
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null && command -v setpriv >/dev/null; then
  sandboxed=(unshare --net -- sh -c 'ip link set lo up 2>/dev/null; exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"' sh)
else
  echo "run.sh: running unsandboxed (needs root for a network namespace); the session stays paused" >&2
fi

mkdir -p "$work"
run_one() {
  local target="$1" binary="$build/fuzz/fuzz_$1"
  [ -x "$binary" ] || { echo "$target: no binary at $binary (build the fuzz preset)" >&2; return 1; }
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  [ ${#sandboxed[@]} -gt 0 ] && chown -R 65534:65534 "$dir"
  # The committed corpus is read, never written: new inputs go to the scratch corpus.
  (cd "$dir" && TMPDIR="$dir/tmp" RILLOW_NETWORK=loopback \
     nice -n 10 "${sandboxed[@]}" "$binary" "$dir/corpus" "$here/fuzz/corpus/$target" \
       -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=25 \
       -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
       >"$dir/log" 2>&1) || true
}

# One of the figures libFuzzer prints at exit (-print_final_stats=1).
final_stat() { sed -n "s/^stat::$2: *//p" "$1" | tail -1; }

summary() {
  local target="$1" log="$work/$1/log"
  local done_line seconds execs rate cov ft corp rss slowest crashes
  done_line="$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -1)"
  seconds="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  execs="$(final_stat "$log" number_of_executed_units)"
  rate="$(final_stat "$log" average_exec_per_sec)"
  rss="$(final_stat "$log" peak_rss_mb)"
  slowest="$(final_stat "$log" slowest_unit_time_sec)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
  corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[bKM]*\).*/\1/p' <<<"$done_line")"
  crashes="$(find "$work/$1/artifacts" -type f | wc -l)"
  printf '%-15s s=%-5s execs=%-9s exec/s=%-6s cov=%-6s ft=%-7s corp=%-12s rss=%-6s slowest=%-4s artifacts=%s\n' \
    "$target" "${seconds:-?}" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "${rss:-?}MB" "${slowest:-?}s" "$crashes"
}

running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

for target in "${targets[@]}"; do summary "$target"; done
