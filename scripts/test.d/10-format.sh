#!/usr/bin/env bash
# The C++ sources keep the tree's .clang-format: a file out of format fails the run, naming the
# place. Fix with: clang-format-16 -i <file>.
set -euo pipefail
cd "$(dirname "$0")/../.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench packaging tools -name '*.cpp' -o -name '*.h' | sort)
fi
clang-format-16 --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files in format"
