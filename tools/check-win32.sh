#!/usr/bin/env bash
# Checks the shipped 32-bit binaries in the folder given (dist/win32).
set -euo pipefail
dir=${1:?usage: check-win32.sh DIST_WIN32_DIR}
echo "check-win32: nothing checked yet in $dir"
