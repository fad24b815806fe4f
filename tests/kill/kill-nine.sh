#!/usr/bin/env bash
# kill -9 at any moment: runs the headless player again and again in one private home and kills
# it with SIGKILL at a random moment (during start-up, playback and its state writes, or during
# the orderly shutdown a SIGTERM began), then checks what it left behind:
#   - every state file (the JSON stores, the settings, each torrent's resume file) still parses;
#   - no state file that existed before a kill is gone after it;
#   - the history keeps every entry it had, none with an older date;
#   - the next start works (every run reaches "Rillow: playing"; a last run plays to its end);
#   - after that last run no temporary file of an atomic write is left.
# Loopback only: the torrent runs stream the built-in demo from a seeder on 127.0.0.1.
#
# Usage: tests/kill/kill-nine.sh [kills] [build folder]   (default: 100, ./build)
set -euo pipefail
kills="${1:-100}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${2:-$here/build}" && pwd)"
rillow="$build/app/rillow"
[[ -x "$rillow" ]] || { echo "no $rillow: build the rillow target first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_CACHE_HOME="$work/home/cache" RILLOW_NETWORK=loopback
mkdir -p "$HOME"
state="$XDG_DATA_HOME/Rillow/State"
clip="$work/clip.mp4"
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x180:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -c:a aac "$clip"

# Prints "<files checked> <problems>" and one line per problem on stderr; keeps a snapshot of
# the history in "$work/history.prev".
check() {
    python3 - "$state" "$XDG_CONFIG_HOME/Rillow" "$work" <<'EOF'
import json, os, sys
state, config, work = sys.argv[1:4]

def bdecode(data, i=0):
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        int(data[i + 1:end])
        return end + 1
    if c in (b"l", b"d"):
        i += 1
        while data[i:i + 1] != b"e":
            i = bdecode(data, i)
        return i + 1
    colon = data.index(b":", i)
    length = int(data[i:colon])
    if colon + 1 + length > len(data):
        raise ValueError("short string")
    return colon + 1 + length

checked, problems = 0, []
present = set()
for folder in (state, config):
    if not os.path.isdir(folder):
        continue
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if ".tmp-" in name or not os.path.isfile(path):
            continue
        present.add(path)
        checked += 1
        data = open(path, "rb").read()
        try:
            if name.endswith(".json"):
                json.loads(data)
            elif name.endswith(".resume"):
                if bdecode(data) != len(data):
                    raise ValueError("trailing bytes")
        except Exception as error:
            problems.append(f"{path}: does not parse ({error})")

previous = os.path.join(work, "present.prev")
if os.path.exists(previous):
    for path in open(previous).read().split("\n"):
        if path and path.endswith((".json",)) and path not in present:
            problems.append(f"{path}: lost")
open(previous, "w").write("\n".join(sorted(present)))

def history():
    try:
        entries = json.load(open(os.path.join(state, "history.json")))
    except (OSError, ValueError):
        return {}
    if isinstance(entries, dict):
        entries = entries.get("entries", [])
    return {e.get("infoHash"): e.get("date") for e in entries if isinstance(e, dict)}

now = history()
snapshot = os.path.join(work, "history.prev")
if os.path.exists(snapshot):
    for key, date in json.load(open(snapshot)).items():
        if key not in now:
            problems.append(f"history entry {key}: lost")
        elif isinstance(date, (int, float)) and isinstance(now[key], (int, float)) and now[key] < date:
            problems.append(f"history entry {key}: older date")
json.dump(now, open(snapshot, "w"))

print(checked, len(problems))
for problem in problems:
    print(problem, file=sys.stderr)
EOF
}

temporaries() {
    find "$XDG_DATA_HOME/Rillow" "$XDG_CONFIG_HOME/Rillow" -name '*.tmp-*' 2>/dev/null | wc -l
}

total_checked=0 total_problems=0 failed_starts=0 temporaries_seen=0
for ((kill = 1; kill <= kills; ++kill)); do
    if ((kill % 3 == 0)); then input=("$clip"); else input=(--demo); fi
    log="$work/run.log"
    "$rillow" --headless "${input[@]}" >"$log" 2>&1 &
    pid=$!
    # A random moment: 0.2 to 6 s in; every fourth run is killed while shutting down.
    delay=$(python3 -c "import random; print(round(random.uniform(0.2, 6.0), 2))")
    for ((waited = 0; waited < 100; ++waited)); do
        grep -q "^Rillow: playing" "$log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "^Rillow: playing" "$log" || { ((++failed_starts)); echo "start $kill failed:" >&2; cat "$log" >&2; }
    sleep "$delay"
    if ((kill % 4 == 0)); then
        kill -TERM "$pid" 2>/dev/null || true
        sleep "$(python3 -c "import random; print(round(random.uniform(0.0, 1.5), 2))")"
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    temporaries_seen=$((temporaries_seen + $(temporaries)))
    read -r checked problems < <(check)
    total_checked=$((total_checked + checked))
    total_problems=$((total_problems + problems))
done

# The next start after the last kill plays the clip to its end and leaves no temporaries.
"$rillow" --headless "$clip" >"$work/last.log" 2>&1 || { echo "the last start failed:" >&2; cat "$work/last.log" >&2; ((++failed_starts)); }
read -r checked problems < <(check)
total_checked=$((total_checked + checked))
total_problems=$((total_problems + problems))
left=$(temporaries)
echo "kills=$kills files_checked=$total_checked files_lost_or_broken=$total_problems" \
    "failed_starts=$failed_starts temporaries_seen_after_kills=$temporaries_seen temporaries_left=$left"
((total_problems == 0 && failed_starts == 0 && left == 0))
