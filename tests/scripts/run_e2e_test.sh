#!/usr/bin/env bash
# scripts/run with the private MariaDB, as a new operator runs it: the first
# start sets up the database, prints the administrator password once, the
# server makes its schema there and serves; the administrator logs in with
# that password and adds a group and a user, who logs in; SIGTERM stops the
# server and the MariaDB with it, leaving nothing running; a second start
# reuses both the database and the password.
#   run_e2e_test.sh SOURCE_DIR SERVER_EXECUTABLE CLIENT_EXECUTABLE
set -euo pipefail
source_dir=$1
server=$2
client=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/dravik-run-e2e.XXXXXX")
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill -TERM "$run_pid" 2> /dev/null || true; wait "$run_pid" 2> /dev/null || true; fi
  if [ -f "$work/home/mariadb/mysqld.pid" ]; then kill -9 "$(cat "$work/home/mariadb/mysqld.pid")" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- run output" >&2; cat "$work"/out.* >&2 || true; exit 1; }

home="$work/home"
mkdir -p "$home"
port=$(/usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
printf 'ListenPort=%s\r\n' "$port" > "$home/dmservice.txt"

sql() {
  mariadb --no-defaults --socket="$home/mariadb/mysqld.sock" -uroot -N -B -e "$1" 2> /dev/null
}
# Waits up to 60 s for a condition.
wait_for() {
  for _ in $(seq 1 600); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
schema_tables() { sql "select count(*) from information_schema.tables where table_schema='dvsrv'" || echo 0; }
serves() { /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2> /dev/null; }

start_run() {
  DRAVIK_HOME="$home" DRAVIK_SERVER="$server" "$source_dir/scripts/run" > "$work/out.$1" 2>&1 &
  run_pid=$!
}
stop_run() {
  kill -TERM "$run_pid"
  local status=0
  wait "$run_pid" || status=$?
  run_pid=""
  [ "$status" = 0 ] || fail "scripts/run ended with $status"
  [ ! -e "$home/mariadb/mysqld.pid" ] || ! kill -0 "$(cat "$home/mariadb/mysqld.pid")" 2> /dev/null ||
    fail "the private MariaDB still runs"
  if pgrep -f -- "--datadir=$home/mariadb/data" > /dev/null; then fail "a mariadbd on the private data folder still runs"; fi
}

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
stop_run
grep -q "Service stop" "$home/DravikService.log" || fail "no stop line"

# Second start: the same database, no new password.
start_run 2
wait_for serves || fail "the server did not listen again"
wait_for '[ "$(schema_tables)" -gt 0 ]' || fail "the schema is gone"
if grep -q "administrator password: " "$work/out.2"; then fail "a second password was printed"; fi
stop_run
echo "scripts/run private MariaDB: passed"
