#!/usr/bin/env bash
# scripts/testdb: two throwaway MariaDBs started at the same moment both come
# up, and each keeps its temporary files in a folder of its own (a starting
# mariadbd deletes the "#sql" files of its tmpdir, so a shared one loses
# another server's temporary tables and fails its system-table install).
#   testdb_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
testdb="$source_dir/scripts/testdb"

work=$(mktemp -d "${TMPDIR:-/tmp}/dravik-testdb-test.XXXXXX")
cleanup() {
  "$testdb" stop "$work/a" > /dev/null 2>&1 || true
  "$testdb" stop "$work/b" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work"/*.err >&2 || true; exit 1; }

"$testdb" start "$work/a" > "$work/a.env" 2> "$work/a.err" & first=$!
"$testdb" start "$work/b" > "$work/b.env" 2> "$work/b.err" & second=$!
wait "$first" || fail "the first server did not start"
wait "$second" || fail "the second server did not start"

for name in a b; do
  base=$(cat "$work/$name/base")
  sock=$(sed -n 's/^DRAVIK_TEST_DB_SOCKET=//p' "$work/$name.env")
  tmpdir=$(mariadb --no-defaults --socket="$sock" -uroot -N -B -e 'select @@tmpdir')
  [ "$tmpdir" = "$base/tmp" ] || fail "server $name keeps its temporary files in $tmpdir, not $base/tmp"
done
echo "scripts/testdb private temporary files: passed"
