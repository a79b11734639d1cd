#!/usr/bin/env bash
# Builds every fuzz target in the fuzz preset (clang-14, libFuzzer, ASan,
# UBSan) and runs each over its checked-in corpus; FUZZ_SECONDS (default 60)
# is shared out among the targets. Exits non-zero on a finding; the input
# that found it lands in build-fuzz/fuzz/artifacts/: add it to the target's
# corpus under fuzz/corpus/ so that the corpus replay test keeps it fixed.
#   scripts/fuzz.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz >/dev/null
list=build-fuzz/fuzz/targets.txt
mapfile -t entries < "$list"
if [ $# -gt 0 ]; then
  wanted=" $* "
  selected=()
  for e in "${entries[@]}"; do
    [[ "$wanted" == *" ${e%% *} "* ]] && selected+=("$e")
  done
  entries=("${selected[@]}")
fi
if [ ${#entries[@]} -eq 0 ]; then echo "no fuzz target" >&2; exit 2; fi
targets=()
for e in "${entries[@]}"; do targets+=("${e%% *}"); done
cmake --build --preset fuzz -j2 --target "${targets[@]}"

per=$(( seconds / ${#entries[@]} ))
[ "$per" -ge 1 ] || per=1
out=build-fuzz/fuzz
mkdir -p "$out/artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for e in "${entries[@]}"; do
  name="${e%% *}"
  corpus="${e#* }"
  # New inputs go to the build tree; the checked-in corpus stays as it is.
  mkdir -p "$out/corpus/$name"
  echo "=== fuzzing $name for ${per}s"
  "$out/$name" -max_total_time="$per" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
    "$out/corpus/$name" "$corpus"
done
