# Sourced by the tests that drive the Linux plug-in in Debian's doublecmd-qt:
# a screen of their own (start_xvfb, tools/xvfb.sh), and the file manager
# with a configuration and a HOME of the test's own, so that nothing of the
# user's own configuration is read or written.
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

# doublecmd_config DIR PLUGIN [XML]: a fresh configuration folder DIR/config
# whose doublecmd.xml registers PLUGIN for the extension qarv with the
# capabilities it reports in this host (GetPackerCaps: it packs, changes,
# takes several files, deletes, has options, the host having handed it its
# dialog service, and knows its archives by their content); XML adds
# elements to the file's top level.
doublecmd_config() {
  rm -rf "$1/config" && mkdir -p "$1/config"
  cat >"$1/config/doublecmd.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
${3:-}
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>qarv</ArchiveExt>
        <Path>$2</Path>
        <Flags>95</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
XML
}

# exec_doublecmd DIR ARGS...: becomes the file manager (start it in the
# background or in a subshell) with the configuration in DIR/config, a HOME
# in DIR/home, UTC and a UTF-8 locale, and no splash screen.
exec_doublecmd() {
  local dir=$1
  shift
  mkdir -p "$dir/home"
  exec env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" \
    XDG_DATA_HOME="$dir/home/.local/share" TZ=UTC LANG=C.UTF-8 \
    doublecmd --config-dir="$dir/config" --no-splash "$@"
}
