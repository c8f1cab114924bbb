# Sourced by the tests that need a screen of their own.
# start_xvfb DIR WIDTHxHEIGHT: starts a virtual X server with a screen of that
# size at 96 dpi on a display number it picks itself (so that tests side by
# side never meet), its log in DIR/xvfb.log; exports DISPLAY and sets xvfb to
# the server's process id, for the caller to end it. 1 when the server did not
# come up within 10 s.
start_xvfb() {
  local dir=$1 size=$2 _
  Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi 96 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    if [ -s "$dir/display" ]; then
      export DISPLAY=:$(head -n 1 "$dir/display")
      return 0
    fi
    sleep 0.1
  done
  return 1
}
