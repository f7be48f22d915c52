#!/usr/bin/env bash
# Applies the root .clang-format to every C and C++ file git tracks; --check changes nothing and
# fails, naming the files, where one differs from its formatted form.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
formatter=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.hpp' |
  while read -r f; do [[ -f "$f" ]] && echo "$f"; done)
if [[ "${1:-}" == "--check" ]]; then
  mapfile -t unformatted < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "$(nproc)" \
    sh -c 'for f; do "$0" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$formatter" | sort)
  if (( ${#unformatted[@]} )); then
    printf 'format: %s differs from its formatted form\n' "${unformatted[@]}"
    echo "format: ${#unformatted[@]} file(s) to format; run scripts/format.sh"
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 32 -P "$(nproc)" "$formatter" -i
fi
