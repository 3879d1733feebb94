#!/usr/bin/env bash
# Start-up time of the desktop program against the headless node: each run
# starts on a fresh copy of one prepared test-network data directory (the
# fixture chain offered for import), quillmark-qt on a virtual display until
# its window is mapped, node_driver until its "started" line; the two
# alternate, five runs each. Prints both medians in milliseconds and their
# ratio (target: at most 1.5).
#
#   src/bench/gui_start.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
QT="$BUILD/src/qt/quillmark-qt"
DRIVER="$BUILD/src/test/driver/node_driver"
FIXTURE=src/test/data/fixture_chain.dat
RUNS=5
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (contrib/install-deps.sh)"; exit 1; }
done
[[ -x "$QT" && -x "$DRIVER" ]] || { echo "build quillmark-qt and node_driver in $BUILD first"; exit 1; }

WORK=$(mktemp -d /tmp/qm-guistart-XXXXXX)
XVFB_PID=""
cleanup() {
  [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3> "$WORK/display"
# No reset when the last client leaves: a reset server compiles its keymap
# again (about 50 ms) for the next client, each poll of xdotool included.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$WORK/display")"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/rt" LC_ALL=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

COMMON=(-testnet -listen=0 -upnp=0 -dnsseed=0 -discover=0 -dns=0)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The prepared directory: one driver run over the fixture chain.
mkdir -p "$WORK/prepared"
"$DRIVER" -testdriver -datadir="$WORK/prepared" "${COMMON[@]}" -loadblock="$FIXTURE" > "$WORK/prep.out" 2>&1 &
PID=$!
for _ in $(seq 600); do grep -q '^started' "$WORK/prep.out" && break; sleep 0.05; done
# The import runs on after "started"; the copies are to hold the chain.
for _ in $(seq 600); do
  grep -q 'Loaded [0-9]* blocks from external file' "$WORK/prepared/testnet3/debug.log" 2>/dev/null && break
  sleep 0.05
done
grep -q 'Loaded [0-9]* blocks from external file' "$WORK/prepared/testnet3/debug.log" ||
  { echo "the fixture chain was not imported" >&2; exit 1; }
kill -TERM "$PID"; wait "$PID" || true

run_gui() {
  rm -rf "$WORK/run"; cp -a "$WORK/prepared" "$WORK/run"
  local t0 pid
  t0=$(now_ms)
  "$QT" -datadir="$WORK/run" "${COMMON[@]}" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '^Quillmark - Wallet \[testnet\]$' >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "quillmark-qt ended early" >&2; exit 1; }
    sleep 0.005
  done
  echo $(( $(now_ms) - t0 ))
  kill -TERM "$pid"; wait "$pid" || true
}

run_driver() {
  rm -rf "$WORK/run"; cp -a "$WORK/prepared" "$WORK/run"
  local t0 pid
  # Emptied here: the child's own redirection may come after the first look,
  # which would find the last run's line.
  : > "$WORK/run.out"
  t0=$(now_ms)
  "$DRIVER" -testdriver -datadir="$WORK/run" "${COMMON[@]}" >> "$WORK/run.out" 2>&1 &
  pid=$!
  until grep -q '^started' "$WORK/run.out"; do
    kill -0 "$pid" 2>/dev/null || { echo "node_driver ended early" >&2; exit 1; }
    sleep 0.005
  done
  echo $(( $(now_ms) - t0 ))
  kill -TERM "$pid"; wait "$pid" || true
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

GUI=(); DRV=()
for i in $(seq "$RUNS"); do
  # Alternating order, so that a warm cache favours neither side.
  if (( i % 2 )); then GUI+=("$(run_gui)"); DRV+=("$(run_driver)")
  else DRV+=("$(run_driver)"); GUI+=("$(run_gui)"); fi
done
GUI_MEDIAN=$(printf '%s\n' "${GUI[@]}" | median)
DRV_MEDIAN=$(printf '%s\n' "${DRV[@]}" | median)
echo "quillmark-qt until its window is mapped: ${GUI[*]} ms, median $GUI_MEDIAN ms"
echo "node_driver until started:              ${DRV[*]} ms, median $DRV_MEDIAN ms"
awk -v g="$GUI_MEDIAN" -v d="$DRV_MEDIAN" 'BEGIN { printf "ratio: %.2f (target: at most 1.5)\n", (d > 0 ? g / d : 0) }'
