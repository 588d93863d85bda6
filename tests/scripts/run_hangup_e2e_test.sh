#!/usr/bin/env bash
# scripts/run in a terminal (a tmux window) that is closed, as when an SSH
# session drops: the server and its private MariaDB stop with it, leaving
# nothing that holds the ports or the state folder, and the next run starts.
# Then the same when scripts/run itself is killed outright (no trap runs),
# and what it says when its server is killed.
#   run_hangup_e2e_test.sh SOURCE_DIR SERVER_EXECUTABLE
set -euo pipefail
source_dir=$1
server=$2

. "$(dirname "$0")/run_test_lib.sh"

command -v tmux > /dev/null || { echo "tmux is not installed"; exit 77; }
tmux_socket="dravik-hangup-$$"
tmux_() { tmux -L "$tmux_socket" -f /dev/null "$@"; }
# A server that outlived its scripts/run (the fault this tests) is ended too.
spid=""
trap 'tmux_ kill-server 2> /dev/null || true; [ -z "$spid" ] || kill -TERM "$spid" 2> /dev/null || true; cleanup' EXIT

# The pid of the server serving the state folder, from its lock file.
server_pid() { head -n 1 "$home/DravikService.lock" 2> /dev/null || true; }
db_pid() { cat "$home/mariadb/mysqld.pid" 2> /dev/null || true; }
gone() { [ -n "$1" ] && ! kill -0 "$1" 2> /dev/null; }

# Starts scripts/run in a detached terminal and waits for its block.
start_in_terminal() {
  tmux_ new-session -d -s run -x 100 -y 30 \
    "DRAVIK_HOME='$home' DRAVIK_SERVER='$server' '$source_dir/scripts/run' 2>&1 | tee '$work/out.$1'"
  out="$work/out.$1"
  wait_for 'grep -q "^  Ctrl-C stops the server and its database$" "$out"' || fail "no block in the terminal"
  wait_for serves || fail "the server did not listen on $port"
  spid=$(server_pid); dpid=$(db_pid)
  [ -n "$spid" ] && kill -0 "$spid" || fail "no server pid in the lock file"
  [ -n "$dpid" ] && kill -0 "$dpid" || fail "no private MariaDB"
}

# The terminal closes: every process in it gets a hang-up.
start_in_terminal 1
tmux_ kill-server
wait_for "gone $spid" || fail "the server (pid $spid) still runs after the terminal closed"
wait_for "gone $dpid" || fail "the private MariaDB (pid $dpid) still runs after the terminal closed"
grep -q "Service stop" "$home/DravikService.log" || fail "the server did not stop cleanly"
# The hang-up stopped the server; it did not reach it as a request to reread.
if grep -q "Settings reread on request" "$home/DravikService.log"; then fail "the hang-up reached the server"; fi
if serves; then fail "the packet port is still open"; fi

# The next run starts (nothing holds the folder), and scripts/run killed
# outright takes its server and MariaDB with it.
start_in_terminal 2
if grep -q "already running" "$work/out.2"; then fail "the second run found one still running"; fi
run_script=$(head -n 1 "$home/run.lock")
kill -9 "$run_script"
wait_for "gone $spid" || fail "the server (pid $spid) outlived a killed scripts/run"
wait_for "gone $dpid" || fail "the private MariaDB (pid $dpid) outlived a killed scripts/run"

# The server killed under scripts/run: the terminal is told that it ended,
# how, and where its log is, in the script's words, and the MariaDB stops.
wait_for '! tmux_ has-session -t run 2> /dev/null' || fail "the terminal of the killed run stayed open"
start_in_terminal 3
kill -9 "$spid"
wait_for "gone $dpid" || fail "the private MariaDB (pid $dpid) outlived its server"
line="DravikService: the server ended on signal KILL (exit status 137); its log: $home/DravikService.log"
wait_for 'grep -qxF "$line" "$work/out.3"' || fail "no word that the server ended"
if grep -q "Killed" "$work/out.3"; then fail "the shell's own line came through"; fi
echo "scripts/run hang-up: passed"
