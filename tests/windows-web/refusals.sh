#!/usr/bin/env bash
# The bridge's refusal table with curl against `prnctl serve` as given: PRNCTL names the program,
# PRNCTL_RUNNER what runs it (wine for prnctl.exe; empty for a native prnctl). Starts it on a free
# port with a files folder of its own, checks each case, and ends with "N passed, M failed".
set -uo pipefail

prnctl=${PRNCTL:?PRNCTL names the prnctl to test}
runner=${PRNCTL_RUNNER:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/prnctl-refusals-XXXXXX")
passed=0
failed=0
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

serve() {  # output file, arguments...
  local out=$1
  shift
  # shellcheck disable=SC2086
  $runner "$prnctl" --sim serve --no-browser "$@" >"$out" 2>&1 &
  server=$!
  for _ in $(seq 1 300); do
    grep -q "stop with" "$out" && return 0
    kill -0 "$server" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

if ! serve "$work/serve.out" --port 0 --files "$work/files"; then
  echo "not ok - prnctl serve did not start:"
  sed 's/^/  | /' "$work/serve.out"
  echo "0 passed, 1 failed"
  exit 1
fi
tr -d '\r' <"$work/serve.out" >"$work/serve.txt"
base=$(grep -oE 'serving http://127\.0\.0\.1:[0-9]+' "$work/serve.txt" | head -n1 | cut -d' ' -f2)
port=${base##*:}
key=$(grep -oE '^page http://127\.0\.0\.1:[0-9]+/\?key=[0-9a-f]{64}$' "$work/serve.txt" | sed 's/.*key=//')
auth="Authorization: Bearer $key"

check() {  # what, expected status, expected text in the body ("" for any), curl arguments...
  local what=$1 status=$2 says=$3
  shift 3
  local got body
  rm -f "$work/body"
  got=$(curl -s --max-time 10 -o "$work/body" -w '%{http_code}' "$@")
  body=$(cat "$work/body" 2>/dev/null)
  if [ "$got" = "$status" ] && [[ -z $says || $body == *"$says"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "not ok - $what: $got (want $status) $body"
  fi
}
truth() {  # what, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "not ok - $what"; fi
}

json=(-H 'Content-Type: application/json')
truth "the page's address carries a key of 64 digits" test ${#key} -eq 64
check "the members with the key" 200 '"name":"Connect"' -H "$auth" "$base/api/members"
check "the page needs no key" 200 "" "$base/"
check "the client library needs no key" 200 "export class PrnCtrl" "$base/prnctrl.js"
check "no key" 401 "needs its key" "$base/api/members"
check "no key on the event stream" 401 "needs its key" "$base/api/events"
check "a wrong key" 401 "key is wrong" -H "Authorization: Bearer $(printf '0%.0s' $(seq 64))" "$base/api/members"
check "a call without the key" 401 "" "${json[@]}" -d '{"member":"Timeout","set":1}' "$base/api/call"
check "another origin" 403 "may not use this bridge" -H "$auth" -H 'Origin: https://evil.example' "$base/api/members"
check "a rebound host name" 403 "Host header" -H "$auth" -H "Host: rebound.example:$port" "$base/api/members"
check "cross-site without an origin" 403 "cross-site" -H "$auth" -H 'Sec-Fetch-Site: cross-site' "$base/api/members"
check "a preflight of the own origin" 204 "" -X OPTIONS -H "Origin: http://127.0.0.1:$port" \
  -H 'Access-Control-Request-Method: POST' "$base/api/call"
check "a call" 200 '"status":"S_OK"' -H "$auth" "${json[@]}" -d '{"member":"Timeout"}' "$base/api/call"
check "not JSON" 415 "application/json" -H "$auth" -H 'Content-Type: text/plain' -d '{}' "$base/api/call"
check "application/jsonx" 415 "application/json" -H "$auth" -H 'Content-Type: application/jsonx' \
  -d '{"member":"Timeout"}' "$base/api/call"
check "a form as a call" 415 "not as a form" -H "$auth" -F member=Timeout "$base/api/call"
check "malformed JSON" 400 "well-formed" -H "$auth" "${json[@]}" -d '{"member":' "$base/api/call"
check "an unknown member" 400 "unknown member 'Conect'" -H "$auth" "${json[@]}" -d '{"member":"Conect"}' \
  "$base/api/call"
head -c 1048577 /dev/zero | tr '\0' ' ' >"$work/big"
check "a call over 1 MiB, announced" 413 "larger than" -H "$auth" "${json[@]}" --data-binary @"$work/big" \
  "$base/api/call"
check "a call over 1 MiB, chunked" 413 "larger than" -H "$auth" "${json[@]}" -H 'Transfer-Encoding: chunked' \
  --data-binary @"$work/big" "$base/api/call"
printf 'S0030000FC\n' >"$work/fw.mot"
check "an upload" 200 '"size":11' -H "$auth" -H 'Content-Type: application/octet-stream' \
  --data-binary @"$work/fw.mot" "$base/api/files?name=fw.mot"
check "a form upload" 200 '"size":11' -H "$auth" -F "image=@$work/fw.mot" "$base/api/files?name=form.mot"
check "the form's file read back" 200 "S0030000FC" -H "$auth" "$base/api/files?name=form.mot"
check "an urlencoded upload" 415 "octet-stream" -H "$auth" --data-binary @"$work/fw.mot" \
  "$base/api/files?name=fw.mot"
check "the file is as it was" 200 "S0030000FC" -H "$auth" "$base/api/files?name=fw.mot"
check "a name out of the folder" 400 "may not hold" -H "$auth" -H 'Content-Type: application/octet-stream' \
  --data-binary x "$base/api/files?name=../x"
check "the key's own name" 400 "key" -H "$auth" "$base/api/files?name=.serve-key"
mkdir -p "$work/files/sub"
check "a folder as the name" 400 "is a folder" -H "$auth" -H 'Content-Type: application/octet-stream' \
  --data-binary x "$base/api/files?name=sub"

# Framing the parser meets in a body, sent raw: each is answered with the reason (never a crash
# or a silent close), and the bridge serves on. `raw` reads beside the sending, since the bridge
# may answer before it has read all of a request.
raw() {  # what, expected status, expected text in the answer, file holding the request
  local what=$1 status=$2 says=$3 got fd='' reader
  : >"$work/answer"
  if ! exec {fd}<>"/dev/tcp/127.0.0.1/$port"; then
    failed=$((failed + 1))
    echo "not ok - $what: no connection"
    return
  fi
  timeout 10 cat <&"$fd" >"$work/answer" &
  reader=$!
  { cat "$4" >&"$fd"; } 2>/dev/null
  wait "$reader"
  exec {fd}>&-
  got=$(head -n1 "$work/answer" | tr -d '\r' | cut -d' ' -f2)
  if [ "$got" = "$status" ] && grep -qF -- "$says" "$work/answer"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "not ok - $what: $got (want $status) $(head -c 300 "$work/answer" | tr -d '\r')"
  fi
}
outside_head() {  # a chunked request outside the API, without the key
  printf 'POST /x HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nTransfer-Encoding: chunked\r\n\r\n' "$port"
}
call_head() {  # transfer coding
  printf 'POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%s\r\nContent-Type: application/json\r\n' "$port" "$auth"
  printf 'Transfer-Encoding: %s\r\n\r\n' "$1"
}
{ outside_head; printf '0\r\nX-Trailer: '; head -c 70000 /dev/zero | tr '\0' a; printf '\r\n\r\n'; } >"$work/trailer"
raw "a trailer field over 64 KiB, without the key" 431 "trailer fields" "$work/trailer"
{ outside_head; printf '5;a='; head -c 1048576 /dev/zero | tr '\0' b; printf '\r\nhello\r\n0\r\n\r\n'; } \
  >"$work/extension"
raw "a chunk extension of 1 MiB, without the key" 400 "chunk extensions" "$work/extension"
{ call_head chunked; printf -- '-14\r\n{"member":"Timeout"}\r\n0\r\n\r\n'; } >"$work/negative"
raw "a negative chunk size" 400 "not well-formed" "$work/negative"
{ call_head 'gzip, chunked'; printf '14\r\n{"member":"Timeout"}\r\n0\r\n\r\n'; } >"$work/gzip"
raw "gzip under chunked" 501 "gzip" "$work/gzip"
printf 'GET /api/members HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nHost: rebound.example\r\n%s\r\n\r\n' "$port" "$auth" \
  >"$work/hosts"
raw "two Host headers, loopback first" 400 "one Host header" "$work/hosts"
{ printf '{"member":"Timeout","set":'; head -c 300000 /dev/zero | tr '\0' '['; head -c 300000 /dev/zero | tr '\0' ']'
  printf '}'; } >"$work/deep"
check "a value nested 300000 deep" 400 "nested deeper than 64 levels" -H "$auth" "${json[@]}" --data-binary @"$work/deep" \
  "$base/api/call"
check "the bridge serves on after the framing faults" 200 '"name":"Connect"' -H "$auth" "$base/api/members"
check "a form's file name holding ';'" 200 '"name":"x;y"' -H "$auth" -F "image=@$work/fw.mot;filename=\"x;y\"" \
  "$base/api/files"
check "the file under that name" 200 "S0030000FC" -H "$auth" "$base/api/files?name=x%3By"

# Event streams and slow clients cost no thread: a call beside them is answered. A bridge with a
# thread per connection never answers it while they stay open; 5 s leaves room for a busy machine,
# where Wine alone took up to a second to answer beside them.
fds=()
for _ in $(seq 1 64); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%s\r\n\r\n' "$port" "$auth" >&"$fd"
  fds+=("$fd")
done
for _ in $(seq 1 40); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sl' >&"$fd"
  fds+=("$fd")
done
sleep 0.5
check "a call beside 64 streams and 40 slow clients" 200 '"status":"S_OK"' --max-time 5 -H "$auth" \
  "${json[@]}" -d '{"member":"Timeout"}' "$base/api/call"
for fd in "${fds[@]}"; do exec {fd}>&-; done

# A second bridge on the port fails with the reason; the first serves on.
# shellcheck disable=SC2086
second=$($runner "$prnctl" --sim serve --no-browser --port "$port" --files "$work/second" 2>&1 | tr -d '\r')
truth "a second bridge on the port is refused" \
  grep -qF "cannot listen on 127.0.0.1:$port (is another program using the port? --port chooses another)" \
  <<<"$second"
check "the first serves on" 200 '"name":"Connect"' -H "$auth" "$base/api/members"

# Options that name no origin or no folder are refused before anything is served (bounded: a
# prnctl that took them would serve).
refused_option() {  # what the prnctl says, option, value
  local out
  # shellcheck disable=SC2086
  out=$(timeout 60 $runner "$prnctl" --sim serve --no-browser --port 0 "$2" "$3" 2>&1; echo "exit $?")
  truth "prnctl serve $2 '$3' is refused" grep -q "$1" <<<"$out"
  truth "prnctl serve $2 '$3' exits 2" grep -q "exit 2" <<<"$out"
}
refused_option "a number from 1 to 65535" --allow-origin http://x.example:99999
refused_option "brackets" --allow-origin 'http://[::1'
refused_option "needs a folder" --files ''

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
