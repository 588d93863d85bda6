#!/usr/bin/env bash
# The first users as README.md makes them: scripts/run on a fresh state
# folder switches the websocket on, and the README's first-users code block,
# run as written, logs in as the administrator, makes a group and a user,
# and logs in as that user; run a second time it finds both and makes
# nothing new. Then a web port held by another program: the server says
# on stderr which port, why and what to change, and serves without it.
#   readme_first_users_e2e_test.sh SOURCE_DIR SERVER_EXECUTABLE
set -euo pipefail
source_dir=$1
server=$2

. "$(dirname "$0")/run_test_lib.sh"

# Starts scripts/run and waits for the block it ends its start with.
start_serving() {
  start_run "$1"
  wait_for serves || fail "the server did not listen on $port"
  out="$work/out.$1"
  wait_for 'grep -q "^  Ctrl-C stops the server and its database$" "$out"' || fail "no block after the start"
}

start_serving 1
grep -q '^WebSocketServiceFlag=1' "$home/dmservice.txt" || fail "scripts/run did not switch the websocket on"
grep -q "^  web interface:   websocket on port $web_port, all IPv4 addresses$" "$work/out.1" ||
  fail "the block does not name the web port"
password=$(sed -n 's/^DravikService: administrator password: //p' "$work/out.1")
[ -n "$password" ] || fail "no administrator password printed"
# The README's block, exactly as it stands there, run as soon as the block
# of scripts/run is out: on a first run the server is still making its
# tables, and the steps wait for the database themselves.
awk '/^## First users/ { section = 1 } section && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit } block { print }' "$source_dir/README.md" > "$work/first_users.sh"
grep -q "10183" "$work/first_users.sh" || fail "no first-users block found in README.md"
for round in 1 2; do
  (cd "$work" && DRAVIK_HOME="$home" DRAVIK_PASSWORD="$password" bash "$work/first_users.sh" < /dev/null) \
    > "$work/out.readme.$round" 2>&1 || fail "the README's first-users steps failed (run $round)"
  grep -q "^user: .*'UserID': 20001.*'UserName': 'first'" "$work/out.readme.$round" ||
    fail "the new user was not set (run $round)"
  grep -q "^first's groups: \[{'GroupID': [0-9]*, 'ParentID': 0, 'GroupName': 'staff'}\]$" "$work/out.readme.$round" ||
    fail "the new user did not log in on the web, or did not see its group (run $round)"
  [ "$(sql "select g.name from dvsrv.user u join dvsrv.ugroup g on g.id = u.groupid where u.id = 20001 and u.name = 'first'")" = staff ] ||
    fail "the new user is not in the group staff in the database (run $round)"
  [ "$(sql "select count(*) from dvsrv.ugroup where name = 'staff'")" = 1 ] || fail "run $round left more than one group staff"
  [ "$(sql "select count(*) from dvsrv.user where name = 'first'")" = 1 ] || fail "run $round left more than one user first"
done
grep -q "Successfully connected to the mysql server.\?$" "$home/DravikService.log" || fail "no database worker connected"
# A wrong password is refused, and the steps say so.
if (cd "$work" && DRAVIK_HOME="$home" DRAVIK_PASSWORD="wrong-$password" bash "$work/first_users.sh" < /dev/null) \
  > "$work/out.wrong" 2>&1; then
  fail "a wrong password was taken"
fi
grep -q "request 10003 refused" "$work/out.wrong" || fail "a refused login was not reported"
stop_run

# Another program holds the web port: the server starts without its web
# interface and says why on stderr, and which setting to change.
/usr/bin/python3 -c "import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('0.0.0.0', $web_port)); s.listen(1); print('held', flush=True); time.sleep(600)" \
  > "$work/holder" &
helper_pids=$!
wait_for 'grep -q held "$work/holder"' || fail "could not hold the web port"
start_serving 2
grep -q "^DravikService: the web interface did not start on port $web_port: Address already in use; free the port or change \"WebSocketPort\"$" "$work/out.2" ||
  fail "the busy web port was not reported on stderr"
grep -q "^  web interface:   did not start on port $web_port" "$work/out.2" || fail "the block hides the failed web start"
grep -q "StartWebsocketError, wssflag=1,httpflag=0,port=$web_port, Address already in use$" "$home/DravikService.log" ||
  fail "the service log line lacks the reason"
stop_run
echo "README first users: passed"
