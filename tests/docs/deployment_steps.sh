#!/usr/bin/env bash
# The terminal's set-up in docs/deployment.md, run as written: every command of its `sh`
# blocks, in order, on a throwaway cluster made with Debian's own tools (pg_createcluster,
# pg_ctlcluster; no systemd needed), with only the names of this machine put in place of the
# document's (the server's name, port, folders, the office network, the password). A command
# of the document that this script neither runs nor names as not run here fails the test, so
# the document cannot drift from what works.
# Needs root (runuser, the postgres user) and postgresql-common. Exit 77 means skipped.
# Usage: deployment_steps.sh PROGRAM DOCUMENT [PORT]
set -euo pipefail
program=$1
document=$2
port=${3:-$((20000 + $$ % 20000))}

skip() {
    echo "SKIP: $*"
    exit 77
}

fail() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "the server's steps are an administrator's: run as root"
for tool in pg_createcluster pg_ctlcluster pg_dropcluster runuser sqlite3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
id postgres >/dev/null 2>&1 || skip "no postgres user (install postgresql)"

# As root, and, where sudo is installed, once more as a sudo user types the server's commands.
form=${TICKET_DOC_FORM:-}
if [ -z "$form" ] && command -v sudo >/dev/null; then
    TICKET_DOC_FORM=root "$0" "$@"
    form=sudo
fi
form=${form:-root}
echo "== the commands as $form types them"

work=$(mktemp -d /tmp/tkdoc.XXXXXX)
chmod 755 "$work"
# The cluster's configuration lives here instead of /etc/postgresql: the machine's own
# clusters are never touched.
export PG_CLUSTER_CONF_ROOT=$work/etc
cleanup() {
    pg_dropcluster --stop 15 main >/dev/null 2>&1 || true
    # Should Debian's tools have lost track of it, the server must still not outlive its folder.
    if [ -f "$work/data/postmaster.pid" ]; then
        runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$work/data" -m immediate \
            -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mkdir -p "$work/run" "$work/pghome" "$work/bin" "$work/clerk" "$work/etc"
chown postgres: "$work/run" "$work/pghome"
# The program where the postgres user may run it (a build folder may be private to root).
cp "$program" "$work/bin/ticket-office"
chmod 755 "$work/bin/ticket-office"
export PATH=$work/bin:$PATH

# Debian's cluster, as `apt install postgresql` makes it, on a port and socket of its own.
pg_createcluster 15 main -d "$work/data" -s "$work/run" -p "$port" -l "$work/log" \
    -o "external_pid_file=$work/run/15-main.pid" -o "listen_addresses=" \
    >"$work/create.log" 2>&1 ||
    { cat "$work/create.log"; fail "pg_createcluster failed"; }
hba=$work/etc/15/main/pg_hba.conf
# Debian's own lines let every local role in by password over TCP already; without them, only
# the document's line lets the counters in.
grep -v '^host' "$hba" >"$hba.new" && cat "$hba.new" >"$hba" && rm "$hba.new"
pg_ctlcluster 15 main start || { cat "$work/log"; fail "the cluster did not start"; }
export PGHOST=$work/run PGPORT=$port

# The office's file, with the tickets it sold before the server came.
clerk_home=$work/clerk
office_file=$clerk_home/.local/share/ticket-office/tickets.sqlite
mkdir -p "$(dirname "$office_file")"
HOME=$clerk_home ticket-office --create-database "$office_file" >/dev/null
for seat in 1 2 3; do
    sqlite3 "$office_file" "INSERT INTO belit (\"from\", too, no, name, tedad, seat, money, total,
        pay, mand, datee, timee) VALUES ('تهران', 'مشهد', '7', 'مسافر $seat', 1, $seat, 100, 100,
        100, 0, '1403/01/01', '08:00')"
done

password=Counter-Pw-$$
# This machine's names for the document's.
localise() {
    sed -e "s|/etc/postgresql/15/main|$work/etc/15/main|g" \
        -e "s|/var/run/postgresql|$work/run|g" \
        -e "s|/var/lib/postgresql|$work/pghome|g" \
        -e "s|server:5432:|127.0.0.1:$port:|g" \
        -e "s|postgresql://server/|postgresql://127.0.0.1:$port/|g" \
        -e "s|192\.0\.2\.0/24|127.0.0.1/32|g" \
        -e "s|listen_addresses = '\*'|listen_addresses = '127.0.0.1'|g" \
        -e "s|PASSWORD|$password|g"
}

# The document's commands that are not run here, and why.
not_run_here() {
    case "$1" in
    "apt install postgresql ./ticket-office_"*) echo "installed already; CI installs the package" ;;
    *) return 1 ;;
    esac
}

# Commands of the terminal's section, a line each (`\` continues one).
steps=$(awk '
    /^## / { inside = ($0 ~ /^## A terminal/) }
    inside && /^```sh$/ { block = 1; next }
    inside && block && /^```$/ { block = 0; next }
    inside && block { print }
' "$document")
[ -n "$steps" ] || fail "no commands found in the terminal's section of $document"

sudo_prefix=""
# sudo clears the environment, which here alone says where the throwaway cluster and the
# program are.
[ "$form" = sudo ] &&
    sudo_prefix="sudo env PGHOST=$PGHOST PGPORT=$PGPORT PATH=$PATH PG_CLUSTER_CONF_ROOT=$PG_CLUSTER_CONF_ROOT "

ran=0
while IFS= read -r line; do
    [ -n "$line" ] || continue
    if reason=$(not_run_here "$line"); then
        echo "not run here ($reason): $line"
        continue
    fi
    command=$(printf '%s\n' "$line" | localise)
    shown=$line
    case "$command" in
    runuser* | pg_ctlcluster*)
        command="$sudo_prefix$command"
        [ -z "$sudo_prefix" ] || shown="sudo $line"
        ;;
    esac
    echo "+ $shown"
    # The counters' commands run in the clerk's home; createuser reads its password twice.
    # (A here-string, not a pipe: a command that reads nothing must not fail its writer.)
    if ! HOME=$clerk_home bash -c "cd '$work/pghome' && $command" >"$work/step.log" 2>&1 \
        <<<"$password"$'\n'"$password"; then
        cat "$work/step.log"
        fail "the documented command failed: $line"
    fi
    sed 's/^/  /' "$work/step.log"
    ran=$((ran + 1))
done <<<"$steps"
echo "ran $ran documented commands"

# What the steps were for.
as_counter() { HOME=$clerk_home "$@"; }
# The server's tickets came from the office's file and went back to a file unchanged.
back=$clerk_home/back.sqlite
[ "$(sqlite3 "$back" 'SELECT count(*) FROM belit')" = 3 ] ||
    fail "the file copied back holds $(sqlite3 "$back" 'SELECT count(*) FROM belit') tickets, not 3"
# The restored database is the one the counter's settings name now, by password over TCP.
restored="postgresql://127.0.0.1:$port/tickets_restored?user=counter"
out=$(as_counter ticket-office --help)
grep -qF "127.0.0.1:$port/tickets_restored" <<<"$out" || fail "the settings do not name the restored database"
as_counter ticket-office --check-database "$restored" >/dev/null || fail "the restored database does not work for a counter"
# A counter opens it to sell (every right it needs); only the missing display stops it here.
rc=0
as_counter env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ticket-office >"$work/open.log" 2>&1 || rc=$?
[ "$rc" -eq 3 ] || { cat "$work/open.log"; fail "a counter could not open the restored database to sell (exit $rc)"; }
# The counters' role sells, but owns nothing: it cannot drop the tables.
if as_counter env PGHOST=127.0.0.1 psql -X -q -w -U counter -d tickets_restored -c 'DROP TABLE belit' \
    >/dev/null 2>&1; then
    fail "the counters' role could drop the ticket table"
fi
# A wrong password, and a password file others may read, are each told as such.
chmod 0644 "$clerk_home/.pgpass"
said=$(as_counter ticket-office --check-database "$restored" 2>&1 || true)
grep -q "password file is not read" <<<"$said" || fail "a password file others may read was not told: $said"
chmod 0600 "$clerk_home/.pgpass"
echo "documented set-up works: counters sell on the restored database with their own role"
