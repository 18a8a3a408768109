#!/usr/bin/env bash
# The demo's arguments, and what the test host it starts says of the demo's sessions.
#   demo_test.sh PATH_TO_RUVO_DEMO PATH_TO_RUVO_TESTHOST
set -uo pipefail
demo=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

touch "$work/file"
# Bad arguments: exit code 2 and a clear message on standard error, before any start.
bad_arguments=(
  "|usage: ruvo_demo FOLDER [TESTHOST] [--classic | --tls]"
  "--classic|usage: ruvo_demo FOLDER [TESTHOST] [--classic | --tls]"
  "$work --tcp|unknown option --tcp"
  "$work/missing|the folder \"$work/missing\" does not exist"
  "$work/file|\"$work/file\" is not a folder"
  "$work $work/no-host|cannot run the test host $work/no-host"
  "$work $host extra|usage: ruvo_demo FOLDER [TESTHOST] [--classic | --tls]"
  "$work --tls --classic|usage: ruvo_demo FOLDER [TESTHOST] [--classic | --tls]"
)
for case in "${bad_arguments[@]}"; do
  args=${case%%|*}
  message=${case#*|}
  # shellcheck disable=SC2086
  "$demo" $args >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 2 ] || fail "\"$args\": exit code $status, not 2"
  grep -qF -- "$message" "$work/err" || fail "\"$args\": standard error does not say \"$message\": $(cat "$work/err")"
  [ -s "$work/out" ] && fail "\"$args\": writes to standard output: $(cat "$work/out")"
done

# Each dialect: the test host's lines (its standard error is the demo's) say the logon,
# then the logoff; a test host that knows another password refuses the demo's logon,
# and says so. The Quellor host can tell only by decrypting the password.
mkdir -p "$work/run/client"
printf '#!/bin/sh\nexec "%s" "$@" --password other\n' "$host" >"$work/strict-host"
chmod +x "$work/strict-host"
for dialect in Quellor classic; do
  option=""
  folder="$work/run/client"  # named without its final separator: the files go inside it
  [ "$dialect" = classic ] && { option=--classic; folder="$work/run/client/"; }
  # shellcheck disable=SC2086
  if "$demo" "$folder" "$host" $option >"$work/out" 2>"$work/err"; then
    grep -q "^test host: .*, $dialect dialect$" "$work/out" || fail "$dialect: not the dialect asked for: $(cat "$work/out")"
    grep -qx "session 1: DEMO1 logged on" "$work/err" || fail "$dialect: no logon line from the test host: $(cat "$work/err")"
    grep -q "^session 1: DEMO1 logged off" "$work/err" || fail "$dialect: no logoff line from the test host: $(cat "$work/err")"
    [ -n "$(ls -A "$work/run/client")" ] || fail "$dialect: nothing was written into the folder"
    beside=$(ls -A "$work/run" | grep -vx client)
    [ -z "$beside" ] || fail "$dialect: files beside the folder: $beside"
  else
    fail "$dialect: the demo failed: $(cat "$work/out" "$work/err")"
  fi

  # shellcheck disable=SC2086
  "$demo" "$work/run/client/" "$work/strict-host" $option >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "$dialect: a refused logon: exit code $status, not 1"
  grep -q "^logon status: 3 " "$work/out" || fail "$dialect: a refused logon: $(cat "$work/out")"
  grep -qx "session 1: logon of DEMO1 refused: unknown user or wrong password" "$work/err" ||
    fail "$dialect: no refusal line from the test host: $(cat "$work/err")"
  grep -q "logged on" "$work/err" && fail "$dialect: a refused logon is said to be logged on"
done

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "the demo's command line works"
