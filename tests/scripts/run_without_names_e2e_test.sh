#!/usr/bin/env bash
# scripts/run on a machine where no host name resolves, not even
# "localhost" (no /etc/hosts, as in a bare chroot or container): the private
# MariaDB listens on 127.0.0.1 and its root logs in over the socket, so its
# first set-up and the server's start need no name, and the server serves
# with its database. The machine is made so in a mount namespace of the
# test's own (skipped, status 77, where one cannot be made).
#   run_without_names_e2e_test.sh SOURCE_DIR SERVER_EXECUTABLE
set -euo pipefail
source_dir=$1
server=$2

. "$(dirname "$0")/run_test_lib.sh"

: > "$work/hosts"
sed 's/^hosts:.*/hosts: files/' /etc/nsswitch.conf > "$work/nsswitch.conf"
grep -q '^hosts: files$' "$work/nsswitch.conf" || echo 'hosts: files' >> "$work/nsswitch.conf"
# Runs a command where /etc/hosts is empty and host names are looked up only
# there; it replaces the (sub)shell it is called in.
without_names() {
  exec unshare -m --propagation private sh -c \
    'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"' \
    without-names "$work/hosts" "$work/nsswitch.conf" "$@"
}
if ! (without_names true) 2> /dev/null; then
  echo "skipped: no mount namespace with an empty /etc/hosts can be made here"
  exit 77
fi
if (without_names getent hosts localhost) > /dev/null; then fail "localhost still resolves in the test's view"; fi

# In a subshell that becomes scripts/run, so that $run_pid is scripts/run.
(without_names env DRAVIK_HOME="$home" DRAVIK_SERVER="$server" "$source_dir/scripts/run" > "$work/out.1" 2>&1) &
run_pid=$!
wait_for 'serves || ! kill -0 $run_pid 2> /dev/null' && serves || fail "the server did not listen on $port"
wait_for 'grep -q "Successfully connected to the mysql server.\?$" "$home/DravikService.log"' ||
  fail "no database worker connected"
wait_for 'grep -q "^  Ctrl-C stops the server and its database$" "$work/out.1"' || fail "no block after the start"
stop_run
echo "scripts/run without host names: passed"
