#!/usr/bin/env bash
# Every C++ file of the project is formatted with the repository's .clang-format.
set -euo pipefail
top="${1:?usage: check-format.sh TOP_DIR}"
cd "$top"
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror $files
echo "format check: $(echo "$files" | wc -w) files clean"
