#!/usr/bin/env bash
# Sets up what is missing, builds both targets and runs every test: the
# Windows ones through ctest (arguments go to ctest), win64's under wine64 and
# then win32's, the build users get, under the 32-bit runner
# (tools/wine32-run), then the native checks of the whole plug-in
# (tools/native-test.sh), and last the Linux plug-in in a real file manager
# (tools/filemanager-test.sh), its options dialog included
# (tools/options-dialog-linux-test.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/tools/build.sh"
"$root/tools/wine-start.sh"
"$root/tools/wine32-start.sh"
builds=${QARV_BUILD_DIR:-$root/build}
ctest --test-dir "$builds/win64" --output-on-failure "$@"
ctest --test-dir "$builds/win32" --output-on-failure "$@"
"$root/tools/native-test.sh"
"$root/tools/filemanager-test.sh"
"$root/tools/options-dialog-linux-test.sh" "$builds/native-release" "$builds/screenshots"
