#!/usr/bin/env bash
# Makes the 32-bit runner in .deps/run32 (see tools/run32-enter and
# tools/wine32-run): a private Debian 12 system with 32-bit Wine and qemu's
# user-mode emulator from bookworm-backports (Debian 12's own qemu 7.2 ignores
# a mapping flag Wine relies on: every start takes over a minute and threads
# crash), and a 64-bit Wine prefix in it. Only the test command needs it.
# Safe to run again: each step is skipped when its result is already there.
# Changes nothing outside .deps but installing debootstrap.
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run32=$(cd "$tools/.." && pwd)/.deps/run32
root=$run32/root
log=$run32/setup.log

step() { printf 'run32-setup: %s\n' "$*" >&2; }
fail() { printf 'run32-setup: FAILED: %s\n' "$*" >&2; exit 1; }
mkdir -p "$run32"

# The Debian mirror this machine's apt already uses.
mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ')
  echo "${QARV_DEBIAN_MIRROR:-${uri:-http://deb.debian.org/debian}}"
}

if [ ! -f "$root/.qarv-base" ]; then
  if ! command -v debootstrap >/dev/null; then
    [ "$(id -u)" = 0 ] || fail "debootstrap is missing; run as root so apt-get can install it"
    step "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null 2>&1 \
      || { apt-get update -qq >/dev/null 2>&1 || true
           DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; } \
      || fail "apt-get install debootstrap"
  fi
  [ "$(id -u)" = 0 ] || fail "making the private Debian system needs root (debootstrap)"
  url=$(mirror)
  step "making a private Debian 12 system from $url (log: $log)"
  rm -rf "$root"
  # Its own mount namespace, so that what debootstrap mounts stays private.
  unshare --mount --propagation private debootstrap --variant=minbase bookworm "$root" "$url" >"$log" 2>&1 \
    || fail "debootstrap bookworm from $url (see $log)"
  touch "$root/.qarv-base"
fi

if [ ! -f "$root/.qarv-system" ]; then
  [ "$(id -u)" = 0 ] || fail "installing Wine into the private Debian system needs root (apt)"
  url=$(mirror)
  cat >"$root/etc/apt/sources.list" <<EOF
deb $url bookworm main
deb $url bookworm-updates main
deb $url bookworm-backports main
EOF
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  step "installing 32-bit Wine and qemu-user from bookworm-backports into it"
  # As the machine's root (apt needs its users), in a mount namespace of its
  # own with the system's /proc, /sys and /dev bound in.
  unshare --mount --propagation private /bin/sh -ec '
    for d in proc sys dev; do mount --rbind "/$d" "$0/$d"; done
    exec chroot "$0" /bin/sh -ec "$1"' "$root" '
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user
    apt-get install -y -qq --no-install-recommends wine32:i386 wine64
    apt-get clean' >>"$log" 2>&1 || fail "installing Wine and qemu in the private system (see $log)"
  [ -x "$root/usr/bin/qemu-i386" ] || fail "qemu-user brought no qemu-i386 (see $log)"
  [ -x "$root/usr/lib/wine/wine" ] || fail "wine32 brought no 32-bit Wine loader (see $log)"
  touch "$root/.qarv-system"
fi

if [ ! -f "$root/prefix/system.reg" ]; then
  step "creating the 32-bit runner's Wine prefix"
  rm -rf "$root/prefix"
  "$tools/wine32-run" wineboot -i >>"$log" 2>&1 </dev/null || fail "wineboot -i in the private system (see $log)"
  (source "$tools/wine32-env.sh" && "$tools/run32-enter" "$WINESERVER" -w) >>"$log" 2>&1 || true
  [ -f "$root/prefix/system.reg" ] || fail "the Wine prefix was not made (see $log)"
fi
