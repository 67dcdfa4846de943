#!/usr/bin/env bash
# ctest_beside_waits.sh <jobs> [ctest arguments...]
# Runs the tree's ctest entries on <jobs> slots, and beside them, one after another, the entries
# labelled "waits": they spend most of their time waiting on peers and timeouts, so they would
# hold a slot the busy entries need. Their output follows the others'; fails if either run failed.
set -u
jobs=$1
shift
side_log=$(mktemp)
trap 'rm -f "$side_log"' EXIT
ctest --output-on-failure -L waits "$@" > "$side_log" 2>&1 &
side=$!
ctest --output-on-failure -j "$jobs" -LE waits "$@"
main_rc=$?
wait "$side"
side_rc=$?
echo
echo "== The entries labelled waits, run beside the others (exit $side_rc) =="
cat "$side_log"
[ "$main_rc" -eq 0 ] && [ "$side_rc" -eq 0 ]
