#!/usr/bin/env bash
# scripts/run with the private MariaDB, as a new operator runs it: the first
# start sets up the database, prints the administrator password once, the
# server makes its schema there and serves; the administrator logs in with
# that password and adds a group and a user, who logs in; a second run on
# the same state folder is refused and touches nothing; SIGTERM stops the
# server and the MariaDB with it, leaving nothing running; a second start
# reuses both the database and the password. Connections are shown only in
# debug mode, with the real count; a server started on the folder without
# scripts/run keeps it from starting, and says on stderr that its database
# cannot be reached.
#   run_e2e_test.sh SOURCE_DIR SERVER_EXECUTABLE CLIENT_EXECUTABLE
set -euo pipefail
source_dir=$1
server=$2
client=$3

. "$(dirname "$0")/run_test_lib.sh"

schema_tables() { sql "select count(*) from information_schema.tables where table_schema='dvsrv'" || echo 0; }

# A set-up of the private MariaDB that fails half-way (a system-table
# install cut short) says so, and leaves nothing that stops the next start.
mkdir -p "$work/failing"
cat > "$work/failing/mariadb-install-db" <<'EOF'
#!/bin/sh
for arg; do case "$arg" in --datadir=*) mkdir -p "${arg#--datadir=}/mysql" ;; esac; done
echo "Installation of system tables failed!"
exit 1
EOF
chmod +x "$work/failing/mariadb-install-db"
status=0
PATH="$work/failing:$PATH" DRAVIK_HOME="$home" DRAVIK_SERVER="$server" "$source_dir/scripts/run" > "$work/out.0" 2>&1 ||
  status=$?
[ "$status" != 0 ] || fail "scripts/run went on after a failed set-up"
grep -q "the private MariaDB could not be set up" "$work/out.0" || fail "a failed set-up was not reported"

# First start.
start_run 1
wait_for serves || fail "the server did not listen on $port"
wait_for '[ "$(schema_tables)" -gt 0 ]' || fail "the schema did not appear in the private database"
# The password was made (and printed) by the first attempt, the failed one.
grep -q "administrator password: " "$work/out.0" || fail "no administrator password printed"
if grep -q "administrator password: " "$work/out.1"; then fail "a second password was printed"; fi
password=$(sed -n 's/^DravikService: administrator password: //p' "$work/out.0")
[ ${#password} -ge 16 ] || fail "a short administrator password"
# The settings keep no password in plain text once the server has started.
wait_for '! grep -q "plain:" "$home/dmservice.txt"' || fail "a plain password stayed in the settings"
grep -q '^LoginPwd="[0-9A-F]\{16\}"' "$home/dmservice.txt" || fail "LoginPwd is not a digest"
grep -q '^UserServiceFlag=1' "$home/dmservice.txt" || fail "the user service is not on"
[ "$(stat -c %a "$home/mariadb")" = 700 ] || fail "the private database folder is not private"
# Its temporary files stay beside it, away from any other server's.
[ "$(sql 'select @@tmpdir')" = "$home/mariadb/tmp" ] || fail "the private MariaDB's temporary files are not its own"
grep -q "Start user service" "$home/DravikService.log" || fail "the user service did not start"
# The operator's first steps: the printed password admits the administrator,
# who adds a group and a user; that user logs in.
# A database worker logs its connection just before it takes requests.
wait_for 'grep -q "Successfully connected to the mysql server.\?$" "$home/DravikService.log"' ||
  fail "no database worker connected"
"$client" "$port" "$password" > "$work/out.client" 2>&1 || fail "the administrator could not add a user who logs in"
[ "$(sql "select name from dvsrv.user where id=20001")" = first ] || fail "the new user is not in the database"
# Where everything is, once it serves, and how to stop it.
wait_for 'grep -q "^  Ctrl-C stops the server and its database$" "$work/out.1"' || fail "no block after the start"
expected="DravikService: running
  packet protocol: port $port, all IPv4 addresses
  web interface:   websocket on port $web_port, all IPv4 addresses
  administrator:   \"__Uscgzu-Hjkmqki-Kszat__\" with \"LoginPwd\", from here only
  service log:     $home/DravikService.log
  state folder:    $home
  Ctrl-C stops the server and its database"
[ "$(sed -n '/^DravikService: running$/,/^  Ctrl-C/p' "$work/out.1")" = "$expected" ] || fail "the block is not as expected"
# It fits the 80-column terminal the README asks for (the paths aside).
if sed -n '/^DravikService: running$/,/^  Ctrl-C/p' "$work/out.1" | grep -v "$home" | grep -q '.\{80\}'; then
  fail "a line of the block is wider than 79 columns"
fi
# Connections were made, but outside debug mode none is shown.
if grep -q "connect from" "$work/out.1"; then fail "connections shown outside debug mode"; fi

# A second run on the same state folder says the server runs, at once, and
# leaves the running one's files and database alone.
status=0
DRAVIK_HOME="$home" DRAVIK_SERVER="$server" "$source_dir/scripts/run" > "$work/out.second" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a second scripts/run ended with $status"
grep -q "^DravikService: already running: scripts/run (pid $run_pid) serves the state folder $home" "$work/out.second" ||
  fail "the second run did not say that the server runs"
[ -S "$home/mariadb/mysqld.sock" ] && [ -f "$home/mariadb/mysqld.pid" ] || fail "the second run took the running MariaDB's files"
[ "$(sql 'select 1')" = 1 ] || fail "the running MariaDB no longer answers"
serves || fail "the running server no longer serves"
stop_run
grep -q "Service stop" "$home/DravikService.log" || fail "no stop line"

# Second start: the same database, no new password; in debug mode each
# connection is shown with the sessions there are.
printf 'DebugMode=1\r\n' >> "$home/dmservice.txt"
start_run 2
wait_for serves || fail "the server did not listen again"
wait_for '[ "$(schema_tables)" -gt 0 ]' || fail "the schema is gone"
if grep -q "administrator password: " "$work/out.2"; then fail "a second password was printed"; fi
/usr/bin/python3 -c "import socket, time
held = [socket.create_connection(('127.0.0.1', $port)) for _ in range(2)]
time.sleep(600)" &
held_pid=$!
helper_pids="$held_pid"
wait_for 'grep -q "^connect from 127\.0\.0\.1,fd=[0-9]*,TotalCnt=[2-9][0-9]*\.\.\.$" "$work/out.2"' ||
  fail "the connection lines do not count the sessions"
kill "$held_pid"; wait "$held_pid" 2> /dev/null || true; helper_pids=""
stop_run

# A server started on the folder without scripts/run (its database is not
# running, its web interface switched off): scripts/run refuses to start
# beside it, and the server says on stderr which database it cannot reach
# and why.
db_port=$(cat "$home/mariadb/port")
sed -i 's/^WebSocketServiceFlag=1/WebSocketServiceFlag=0/' "$home/dmservice.txt"
DRAVIK_HOME="$home" "$server" --service > "$work/out.service" 2>&1 &
service_pid=$!
helper_pids="$service_pid"
wait_for serves || fail "the server alone did not listen"
wait_for 'grep -q "^  state folder:    $home$" "$work/out.service"' || fail "the server alone printed no block"
grep -q '^  web interface:   off (see the WebSocket\* settings)$' "$work/out.service" ||
  fail "the block does not say that the web interface is off"
if grep -q "Ctrl-C" "$work/out.service"; then fail "the server alone claims a stop it does not make"; fi
status=0
DRAVIK_HOME="$home" DRAVIK_SERVER="$server" "$source_dir/scripts/run" > "$work/out.beside" 2>&1 || status=$?
[ "$status" = 1 ] || fail "scripts/run beside a running server ended with $status"
grep -qxF "DravikService: already running: a DravikService (pid $service_pid) serves the state folder $home; kill $service_pid stops it" "$work/out.beside" ||
  fail "scripts/run did not say that the server runs"
[ ! -e "$home/mariadb/mysqld.pid" ] || fail "scripts/run started its MariaDB beside a running server"
wait_for "grep -q \"^DravikService: cannot connect to the database at 127.0.0.1:$db_port: .*Connection refused\" \"\$work/out.service\"" ||
  fail "the unreachable database was not reported on stderr"
kill -TERM "$service_pid"
wait "$service_pid" || fail "the server alone did not stop cleanly"
helper_pids=""
echo "scripts/run private MariaDB: passed"
