#!/usr/bin/env bash
# One style for the tree: clang-format for C++, one element per line for window layouts.
#   format.sh          rewrites the files in place
#   format.sh --check  only reports the files that differ (exit 1)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = "--check" ] && check=1
bad=0
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ $check -eq 1 ]; then
  clang-format --dry-run -Werror "${sources[@]}" || bad=1
else
  clang-format -i "${sources[@]}"
fi
for f in $(git ls-files 'resources/ui/*.ui' 'resources/*.gresource.xml'); do
  if ! xmllint --format "$f" | cmp -s - "$f"; then
    if [ $check -eq 1 ]; then
      echo "layout not one element per line: $f (run scripts/format.sh)"
      bad=1
    else
      xmllint --format "$f" >"$f.tmp" && mv "$f.tmp" "$f"
    fi
  fi
done
exit $bad
