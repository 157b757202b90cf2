#!/usr/bin/env bash
# Rewrites our C++ files (src/ tests/ tools/ bench/ fuzz/) in the layout of
# .clang-format, with clang-format-16; scripts/lint.sh checks it.
exec "$(dirname "${BASH_SOURCE[0]}")/lint.sh" --fix format
