# What the tests of scripts/run share; sourced after they have set
# $source_dir and $server. It makes $work (a temporary folder, removed at
# the end) and in it the fresh state folder $home, whose settings name free
# ports, $port (packet protocol) and $web_port (web interface), so that runs
# side by side keep apart; the web interface's switch is left to scripts/run.

# Ends the test with a reason and every output it kept as $work/out.*.
fail() { echo "FAIL: $*" >&2; echo "--- output" >&2; cat "$work"/out.* >&2 || true; exit 1; }

# A loopback port free now, below the system's range for ports it hands out
# itself: one handed out to another test (or to the private MariaDB) between
# this choice and the server's start cannot be this one.
free_port() {
  /usr/bin/python3 -c 'import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(10000, max(low, 10001))
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break'
}

# Waits up to 60 s for a condition (a command line, evaluated).
wait_for() {
  for _ in $(seq 1 600); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/dravik-run-test.XXXXXX")
home="$work/home"
mkdir -p "$home"
port=$(free_port)
web_port=$(free_port)
printf 'ListenPort=%s\r\nWebSocketPort=%s\r\n' "$port" "$web_port" > "$home/dmservice.txt"

# One statement as root on the private MariaDB of the state folder.
sql() {
  mariadb --no-defaults --socket="$home/mariadb/mysqld.sock" -uroot -N -B -e "$1" 2> /dev/null
}

# Whether the server takes connections on the packet port.
serves() { /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2> /dev/null; }

# The scripts/run of start_run, and other processes the test started; all
# are ended with the test, and so is a private MariaDB left behind.
run_pid=""
helper_pids=""
cleanup() {
  if [ -n "$run_pid" ]; then kill -TERM "$run_pid" 2> /dev/null || true; wait "$run_pid" 2> /dev/null || true; fi
  for pid in $helper_pids; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
  if [ -f "$home/mariadb/mysqld.pid" ]; then kill -9 "$(cat "$home/mariadb/mysqld.pid")" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts scripts/run of $source_dir with $server on the state folder, its
# output in $work/out.<name>.
start_run() {
  DRAVIK_HOME="$home" DRAVIK_SERVER="$server" "$source_dir/scripts/run" > "$work/out.$1" 2>&1 &
  run_pid=$!
}
# Stops it as Ctrl-C would: it must end well and leave no MariaDB running.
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
