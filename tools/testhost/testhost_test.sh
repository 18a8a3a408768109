#!/usr/bin/env bash
# The test host as a user's script meets it: its help, its refusal of bad options,
# fixed ports, and its ways of stopping when it runs in the background.
#   testhost_test.sh PATH_TO_RUVO_TESTHOST
set -uo pipefail
host=$1
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to 20 s for a line "host <port> price <port>" in file $1; sets $ports.
wait_for_ports() {
  local i
  for ((i = 0; i < 400; i++)); do
    ports=$(grep -m 1 -E '^host [0-9]+ price [0-9]+$' "$1")
    [ -n "$ports" ] && return 0
    sleep 0.05
  done
  return 1
}

# Waits up to 20 s for process $1 to end; sets $status to its exit code.
wait_for_end() {
  local i
  for ((i = 0; i < 400; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      status=$?
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# --help: every option with its default, and the commands it reads.
help=$("$host" --help 2>"$work/help.err")
[ $? -eq 0 ] || fail "--help does not exit with 0"
[ -s "$work/help.err" ] && fail "--help writes to standard error: $(cat "$work/help.err")"
for expected in "--user NAME" "default DEMO" "--password TEXT" "default demo1" "--key TEXT" "default K3Y" \
                "--dialect D" "default classic" "--host-port PORT" "--price-port PORT" "any free port" \
                "--for SECONDS" "stop when standard input closes" "--tls DIR" "testhost-ca.pem" "SIGTERM" "tick" \
                "--fill-orders" "--fills" "fill ID LOTS [PRICE]" "fill ACCOUNT|EXCHANGE"; do
  grep -qF -- "$expected" <<<"$help" || fail "--help does not say \"$expected\""
done

# Bad options: exit code 2, what is wrong and the usage on standard error, nothing on
# standard output.
bad_options=(
  "--nonsense|unknown option --nonsense"
  "extra|unknown option extra"
  "--user|--user needs a value"
  "--dialect fix|--dialect is classic or quellor, not fix"
  "--host-port 65536|--host-port takes a port from 0 to 65535, not 65536"
  "--price-port -1|--price-port takes a port from 0 to 65535, not -1"
  "--host-port 80x|--host-port takes a port from 0 to 65535, not 80x"
  "--for 0|--for takes whole seconds from 1, not 0"
  "--for 1.5|--for takes whole seconds from 1, not 1.5"
  "--for|--for needs a value"
  "--tls $work/missing|--tls takes an existing folder, not $work/missing"
)
for case in "${bad_options[@]}"; do
  args=${case%%|*}
  message=${case#*|}
  # shellcheck disable=SC2086
  "$host" $args </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 2 ] || fail "$args: exit code $status, not 2"
  [ -s "$work/out" ] && fail "$args: writes to standard output: $(cat "$work/out")"
  grep -qF -- "$message" "$work/err" || fail "$args: standard error does not say \"$message\": $(cat "$work/err")"
  grep -q '^usage: ' "$work/err" || fail "$args: no usage on standard error"
done

# In the background with standard input at its end: it keeps serving until SIGTERM.
"$host" --for 600 </dev/null >"$work/background" 2>&1 &
background=$!
pids+=("$background")
if wait_for_ports "$work/background"; then
  read -r _ host_port _ price_port <<<"$ports"
  # It still listens once its standard input has ended.
  if exec 3<>"/dev/tcp/127.0.0.1/$host_port"; then exec 3>&-; else fail "nothing listens on the host port $host_port"; fi
  # A second host cannot take ports that are in use.
  "$host" --host-port "$host_port" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "a host port in use: exit code $status, not 1"
  grep -qF "cannot listen on 127.0.0.1:$host_port" "$work/err" || fail "a host port in use: $(cat "$work/err")"
  kill -TERM "$background"
  if wait_for_end "$background"; then
    [ $status -eq 0 ] || fail "SIGTERM: exit code $status, not 0"
  else
    fail "SIGTERM does not stop the test host"
  fi
  # The ports it had, now free, asked for by number.
  "$host" --host-port "$host_port" --price-port "$price_port" >"$work/fixed" 2>&1 &
  fixed=$!
  pids+=("$fixed")
  if wait_for_ports "$work/fixed"; then
    [ "$ports" = "host $host_port price $price_port" ] || fail "fixed ports: \"$ports\""
  else
    fail "fixed ports: no ports line: $(cat "$work/fixed")"
  fi
  kill -INT "$fixed"
  wait_for_end "$fixed" || fail "SIGINT does not stop the test host"
else
  fail "no ports line from the test host in the background: $(cat "$work/background")"
fi

# --tls: the CA's certificate in the folder, and a TLS server on the host port that
# it vouches for (checked where the openssl program is at hand).
mkdir -p "$work/tls"
"$host" --tls "$work/tls" --for 600 </dev/null >"$work/tls.out" 2>&1 &
tls=$!
pids+=("$tls")
if wait_for_ports "$work/tls.out"; then
  read -r _ host_port _ _ <<<"$ports"
  head -n 1 "$work/tls/testhost-ca.pem" | grep -qx -- "-----BEGIN CERTIFICATE-----" ||
    fail "--tls: no CA certificate in $work/tls/testhost-ca.pem"
  if command -v openssl >/dev/null; then
    openssl s_client -connect "127.0.0.1:$host_port" -CAfile "$work/tls/testhost-ca.pem" -verify_return_error \
      -verify_ip 127.0.0.1 </dev/null >"$work/s_client" 2>&1 ||
      fail "--tls: the host port does not serve TLS under that CA: $(tail -n 5 "$work/s_client")"
  fi
  kill -TERM "$tls"
  wait_for_end "$tls" || fail "--tls: SIGTERM does not stop the test host"
else
  fail "--tls: no ports line: $(cat "$work/tls.out")"
fi

# --for: it ends by itself once the time is up, not before.
start=$(date +%s%N)
"$host" --for 1 </dev/null >"$work/timed" 2>&1 &
timed=$!
pids+=("$timed")
if wait_for_end "$timed"; then
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  [ $status -eq 0 ] || fail "--for 1: exit code $status, not 0: $(cat "$work/timed")"
  [ $elapsed_ms -ge 1000 ] || fail "--for 1 ended after $elapsed_ms ms"
else
  fail "--for 1 does not end"
fi

# Without --for, the end of standard input stops it (the demo's way).
"$host" </dev/null >"$work/stdin" 2>&1 &
reader=$!
pids+=("$reader")
if wait_for_end "$reader"; then
  [ $status -eq 0 ] || fail "end of input: exit code $status, not 0"
else
  fail "the end of standard input does not stop the test host"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "the test host's command line works"
