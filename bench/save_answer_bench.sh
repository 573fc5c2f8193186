#!/usr/bin/env bash
# How soon the main window answers a screen reader's query while Save copies a game data folder
# of FILES small files (1 to 8 KiB, 200 to a folder) into an empty slot, RUNS times, after
# IDLE seconds of the same queries with nothing running. Builds save_answer_bench.cpp in a
# Release build and runs it on the offscreen platform. Prints figures only; it checks nothing.
#
#   FILES=50000 RUNS=5 IDLE=2 BUILD_DIR=build-bench bash bench/save_answer_bench.sh
#
# Data goes under ${TMPDIR:-/tmp}: the game data folder and the slot, about 300 MiB each.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-save-answer.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$repo/bench/build_targets.sh"
build_targets quillmere-save-answer-bench

echo "load before: $(cut -d' ' -f1 /proc/loadavg)"
# The launcher's own log lines go to standard output too; only the figures are shown.
QT_QPA_PLATFORM=offscreen "$build/bench/quillmere-save-answer-bench" "$work" "${FILES:-50000}" "${RUNS:-5}" \
    "${IDLE:-2}" 2>/dev/null | grep -E '^(game data folder|Save [0-9]+|idle|during Save):'
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
