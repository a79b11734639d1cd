#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format.
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; list the files that differ and fail if any does
set -euo pipefail
cd "$(dirname "$0")/.."

# The layout a version produces differs slightly from the next one's: pin it.
FORMAT=clang-format-14
if ! command -v "$FORMAT" >/dev/null; then
  echo "format: $FORMAT not found; run scripts/install-deps.sh" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
case "${1:-}" in
  "")
    "$FORMAT" -i --style=file -- "${files[@]}"
    ;;
  --check)
    bad=()
    for f in "${files[@]}"; do
      if ! "$FORMAT" --style=file --dry-run --Werror -- "$f" >/dev/null 2>&1; then bad+=("$f"); fi
    done
    if [ ${#bad[@]} -ne 0 ]; then
      echo "format: ${#bad[@]} file(s) differ from .clang-format; run scripts/format.sh:" >&2
      printf '  %s\n' "${bad[@]}" >&2
      exit 1
    fi
    echo "format: ${#files[@]} files match .clang-format"
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
