#!/usr/bin/env bash
# timed_phase.sh <log> <phase> <command...>
# Runs the command and appends one line to <log>: the phase, its wall time and the CPU time (user and
# system) of everything it started. For a ctest run, ctest's per-label time summary follows it.
set -u
log=$1
phase=$2
shift 2
mkdir -p "$(dirname "$log")"
output=$(mktemp)
usage=$(mktemp)
trap 'rm -f "$output" "$usage"' EXIT
start=$(date +%s.%N)
"$@" > >(tee "$output") 2>&1
rc=$?
end=$(date +%s.%N)
wait
# The second line of `times` is the CPU time of the waited-for children, as "XmY.YYYs XmY.YYYs"
# (run in this shell: a command substitution would report its own subshell's children).
times > "$usage"
children=$(tail -n 1 "$usage")
awk -v phase="$phase" -v start="$start" -v end="$end" -v children="$children" -v rc="$rc" '
  function seconds(t,   parts) { split(t, parts, /[ms]/); return parts[1] * 60 + parts[2] }
  BEGIN {
    split(children, c, " ")
    status = rc == 0 ? "" : "  (failed, exit " rc ")"
    printf "%-28s wall %8.1f s   cpu %8.1f s (user %8.1f, sys %7.1f)%s\n", phase, end - start,
           seconds(c[1]) + seconds(c[2]), seconds(c[1]), seconds(c[2]), status
  }' >> "$log"
# ctest adds up its tests' times per label at its end.
sed -n '/^Label Time Summary:/,/^$/{/^Label Time Summary:/d;/^$/d;s/^/    label /;p}' "$output" >> "$log"
exit "$rc"
