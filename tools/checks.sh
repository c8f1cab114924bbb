# The check runner the shell suites share, sourced once they have a scratch
# folder in $work: check runs one check, and passed and failed count them.
passed=0
failed=0

# check DESCRIPTION COMMAND...: runs COMMAND in a subshell that stops at its
# first failing command; its output is shown only when it fails.
check() {
  local what=$1 rc
  shift
  set +e
  (set -e; "$@") >"$work/check.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -eq 0 ]; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what (status $rc)"
    sed 's/^/    /' "$work/check.log" | head -40
    failed=$((failed + 1))
  fi
}
