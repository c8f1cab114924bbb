# Sourced, with the suite's own arguments, by the shell suites that drive
# wcxhost:  SUITE WCXHOST [RUNNER]   (qarvtc.wcx lies beside WCXHOST).
# RUNNER runs Windows programs, tools/wine-run by default or tools/wine32-run,
# and is started here by the start script beside it (tools/wine-start.sh,
# tools/wine32-start.sh); or it is "native" for a Linux wcxhost, which takes
# Linux paths. Sets host and run, pins the locale and the time zone (Wine maps
# Unix names to Windows ones through the locale, and shows times in the local
# zone), and defines
#   wcx ARGS...    wcxhost run with these arguments;
#   hostpath PATH  a Unix path as wcxhost takes it (Z:\... under Wine);
#   sep            the separator of the names wcxhost lists.
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 WCXHOST [RUNNER]" >&2; exit 2; }
host=$(realpath "$1")
run=${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-run}
export LC_ALL=C.UTF-8 TZ=UTC
if [ "$run" = native ]; then
  hostpath() { printf '%s' "$1"; }
  wcx() { "$host" "$@"; }
  sep=/
else
  "${run%-run}-start.sh"
  hostpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
  wcx() { "$run" "$host" "$@"; }
  sep='\'
fi
