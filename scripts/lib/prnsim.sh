# prnsim for the suites' scripts: started on a pseudo-terminal linked at a path of the suite's
# choosing, waited for until the link stands, and stopped in order. Sourced by the hooks of
# scripts/suites.d that need a printer; the tests start theirs through tests/support.

# Starts PRNSIM --link LINK ARGUMENTS..., its output added to LOG, with its process id in the
# variable named VAR. Waits up to 10 s for the link; 1 when it does not stand by then or prnsim
# has ended first (its reasons are in LOG). A link left from before is removed first, so that
# only this prnsim's counts.
prnsim_start() {  # VAR, PRNSIM, LINK, LOG, ARGUMENTS...
  # Every local name is prefixed: the caller's VAR may have any other name.
  local -n prnsim_start_pid=$1
  local prnsim_start_sim=$2 prnsim_start_link=$3 prnsim_start_log=$4 prnsim_start_i
  shift 4
  rm -f "$prnsim_start_link"
  "$prnsim_start_sim" --link "$prnsim_start_link" "$@" >>"$prnsim_start_log" 2>&1 &
  prnsim_start_pid=$!
  for ((prnsim_start_i = 0; prnsim_start_i < 100; prnsim_start_i++)); do
    [ -L "$prnsim_start_link" ] && return 0
    kill -0 "$prnsim_start_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Stops the prnsim whose process id the variable named VAR holds (SIGTERM, SIGKILL when it has
# not ended within 5 s) and empties VAR; nothing when VAR is empty.
prnsim_stop() {  # VAR
  local -n prnsim_stop_pid=$1
  [ -n "${prnsim_stop_pid:-}" ] || return 0
  kill "$prnsim_stop_pid" 2>/dev/null
  local prnsim_stop_i
  for ((prnsim_stop_i = 0; prnsim_stop_i < 50; prnsim_stop_i++)); do
    kill -0 "$prnsim_stop_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$prnsim_stop_pid" 2>/dev/null
  wait "$prnsim_stop_pid" 2>/dev/null
  prnsim_stop_pid=
}
