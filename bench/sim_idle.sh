#!/bin/sh
# Idle cost of plixa-sim: CPU time over a wall-clock window as a percentage of one core, from
# /proc/PID/stat (utime+stime, in clock ticks) and, finer, from the threads' schedstat (ns). Two states: nothing but the links ("fresh"), and the resident
# program downloaded and looping as the program leaves it ("resident").
#
#   bench/sim_idle.sh [SECONDS] [SPEED...]     (defaults: 60, and speeds 1 and 100000)
#   PLIXA_SIM=path/to/plixa-sim overrides build/plain/plixa-sim
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
speeds=${*:-"1 100000"}
here=$(cd "$(dirname "$0")/.." && pwd)
sim=${PLIXA_SIM:-$here/build/plain/plixa-sim}
[ -x "$sim" ] || { echo "sim_idle: no $sim (build plixa-sim first)" >&2; exit 2; }
tick=$(getconf CLK_TCK)
scratch=$(mktemp -d /tmp/plixa-sim-idle-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cputicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpuns() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.0f", ns}'; }

# Sends the resident program's lines to the pump link and waits for each answer.
download() {
    python3 - "$1" <<'PY'
import os, sys, termios, tty, select, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
lines = ["", "EM=0", "MS=256", "PG 1", "LB SU", "VA MM", "MM=2", "LB LL", "BR LL,MV=MM",
         "MM=MV", "BR IM,MM=1", 'PR "|"', "BR LL", "LB IM", 'PR "~"', "BR LL", "E", "PG",
         "EX 1", "S"]
for line in lines:
    os.write(fd, (line + "\r").encode())
    got = b""
    end = time.time() + 5
    while not (got.endswith(b">") or got.endswith(b"?")) and time.time() < end:
        if select.select([fd], [], [], 0.1)[0]:
            got += os.read(fd, 256)
time.sleep(0.2)
os.close(fd)
PY
}

measure() {  # speed state
    dir=$scratch/ports-$1-$2
    mkdir -p "$dir"
    "$sim" --port-dir "$dir" --speed "$1" </dev/null >"$scratch/log" 2>&1 &
    pid=$!
    i=0
    while [ ! -L "$dir/COM1" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    [ "$2" = resident ] && download "$dir/COM1"
    sleep 1
    t0=$(cputicks $pid)
    n0=$(cpuns $pid)
    w0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cputicks $pid)
    n1=$(cpuns $pid)
    w1=$(date +%s.%N)
    kill -TERM $pid
    wait $pid || true
    awk -v s="$1" -v st="$2" -v t="$((t1 - t0))" -v hz="$tick" -v ns="$((n1 - n0))" \
        -v w0="$w0" -v w1="$w1" 'BEGIN {
        cpu = t / hz; wall = w1 - w0; fine = ns / 1e9
        printf "plixa-sim --speed %-7s %-9s stat %.2f s, schedstat %.4f s in %.1f s: %.4f %% of a core (bound 0.05 %%)\n",
               s, st, cpu, fine, wall, 100 * fine / wall }'
}

for speed in $speeds; do
    for state in fresh resident; do
        measure "$speed" "$state"
    done
done
