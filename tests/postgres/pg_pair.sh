#!/usr/bin/env bash
# A throwaway primary and its synchronous standby (PostgreSQL streaming replication), each
# reachable only through a socket: the primary in DIR/p, the standby in DIR/s, both on PORT.
#   pg_pair.sh start DIR [PORT]    fresh pair; the standby streams and is synchronous. Writes
#                                  DIR/uri (both hosts, the writable one chosen) and DIR/port
#   pg_pair.sh kill-primary DIR    pg_ctl stop -m immediate on the primary: a power cut
#   pg_pair.sh promote DIR         the standby takes over (pg_ctl promote), waits until it does
#   pg_pair.sh old-read-only DIR   the killed primary up again, taking no writes
#   pg_pair.sh stop DIR            stops whatever runs and removes DIR; safe to repeat
set -euo pipefail

usage() {
    echo "usage: $0 start DIR [PORT] | kill-primary DIR | promote DIR | old-read-only DIR | stop DIR" >&2
    exit 2
}
[ $# -ge 2 ] || usage
action=$1
dir=$2
port=${3:-}
case "$dir" in /*) ;; *) echo "$0: DIR must be an absolute path: $dir" >&2; exit 2 ;; esac
# Room for "/p/.s.PGSQL.NNNNN" in a socket path of at most 107 bytes.
if [ ${#dir} -gt 78 ]; then
    echo "$0: DIR is too long for a socket path: $dir" >&2
    exit 2
fi
[ -n "$port" ] || port=$(cat "$dir/port" 2>/dev/null || echo 5433)

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
    for d in /usr/lib/postgresql/*/bin; do
        [ -x "$d/pg_ctl" ] && bindir=$d
    done
fi
if [ -z "$bindir" ] && command -v pg_ctl >/dev/null 2>&1; then
    bindir=$(dirname "$(command -v pg_ctl)")
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/pg_basebackup" ]; then
    [ "$action" = stop ] && { rm -rf "$dir"; exit 0; }
    echo "$0: PostgreSQL server binaries not found (install the postgresql package)" >&2
    exit 1
fi

# initdb and postgres refuse to run as root, so the clusters belong to the postgres user then.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        (cd "$dir" && runuser -u postgres -- "$@")
    else
        (cd "$dir" && "$@")
    fi
}

# Options of both servers. fsync stays on: what the standby has must survive its own start as
# the new primary. wal_sender_timeout short so that a dead peer is noticed at once.
common="-p $port -c listen_addresses='' -c max_connections=100 -c wal_sender_timeout=5s"
common+=" -c wal_receiver_status_interval=1s -c hot_standby=on"

running() { # data folder
    [ -f "$1/postmaster.pid" ] && as_owner "$bindir/pg_ctl" -D "$1" status >/dev/null 2>&1
}

fail_with_log() { # message log
    echo "$0: $1" >&2
    [ -f "$2" ] && sed 's/^/  log: /' "$2" >&2
    exit 1
}

sql() { # socket-folder query
    "$bindir/psql" -h "$1" -p "$port" -U postgres -d postgres -XAtqc "$2"
}

# Polls a query on a socket until it prints "t", for up to 60 s.
wait_for() { # socket-folder query what
    local i
    for i in $(seq 1 600); do
        [ "$(sql "$1" "$2" 2>/dev/null || true)" = t ] && return 0
        sleep 0.1
    done
    return 1
}

do_stop() {
    local side
    for side in p s; do
        if [ -d "$dir/$side/data" ] && running "$dir/$side/data"; then
            as_owner "$bindir/pg_ctl" -D "$dir/$side/data" -m immediate -w -t 30 stop \
                >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$dir"
}

do_start() {
    do_stop
    mkdir -p "$dir/p" "$dir/s"
    chmod 755 "$dir" "$dir/p" "$dir/s"
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
    echo "$port" >"$dir/port"
    as_owner "$bindir/initdb" -D "$dir/p/data" -A trust -U postgres -E UTF8 \
        --locale=C.UTF-8 --no-sync >"$dir/p/initdb.log" 2>&1 ||
        fail_with_log "initdb failed" "$dir/p/initdb.log"
    # In the configuration file rather than on the command line, so that a test can change
    # them with ALTER SYSTEM. The standby is named by its cluster_name, which it gives the
    # primary as its application name.
    printf "synchronous_standby_names = 'standby'\nsynchronous_commit = on\n" \
        >>"$dir/p/data/postgresql.conf"
    as_owner "$bindir/pg_ctl" -D "$dir/p/data" -l "$dir/p/log" -w -t 60 \
        -o "-k $dir/p $common" \
        start >/dev/null || fail_with_log "the primary did not start" "$dir/p/log"
    # -R: standby.signal and primary_conninfo, as an office makes its standby.
    as_owner "$bindir/pg_basebackup" -h "$dir/p" -p "$port" -U postgres -D "$dir/s/data" \
        -R -X stream -c fast >"$dir/s/basebackup.log" 2>&1 ||
        fail_with_log "pg_basebackup failed" "$dir/s/basebackup.log"
    # The copy took the primary's configuration: promoted, the standby has no standby of its
    # own to wait for.
    printf "synchronous_standby_names = ''\n" >>"$dir/s/data/postgresql.conf"
    as_owner "$bindir/pg_ctl" -D "$dir/s/data" -l "$dir/s/log" -w -t 60 \
        -o "-k $dir/s $common -c cluster_name=standby" \
        start >/dev/null || fail_with_log "the standby did not start" "$dir/s/log"
    wait_for "$dir/p" "SELECT EXISTS (SELECT 1 FROM pg_stat_replication WHERE application_name = 'standby' AND state = 'streaming' AND sync_state = 'sync')" ||
        fail_with_log "the standby does not stream synchronously" "$dir/s/log"
    printf 'postgresql:///postgres?host=%s,%s&port=%s&user=postgres\n' "$dir/p" "$dir/s" \
        "$port" >"$dir/uri"
    echo "$("$bindir/postgres" --version): primary $dir/p, synchronous standby $dir/s, port $port"
}

do_kill_primary() {
    as_owner "$bindir/pg_ctl" -D "$dir/p/data" -m immediate -w -t 30 stop >/dev/null ||
        fail_with_log "the primary did not stop" "$dir/p/log"
}

do_promote() {
    as_owner "$bindir/pg_ctl" -D "$dir/s/data" -w -t 60 promote >/dev/null ||
        fail_with_log "the standby was not promoted" "$dir/s/log"
    wait_for "$dir/s" "SELECT NOT pg_is_in_recovery() AND NOT current_setting('transaction_read_only')::bool" ||
        fail_with_log "the promoted standby takes no writes" "$dir/s/log"
}

do_old_read_only() {
    # Crash recovery first, then every session read-only by default: fenced, as an office does
    # with an old primary it has not yet made a standby. No standby to wait for any more.
    as_owner "$bindir/pg_ctl" -D "$dir/p/data" -l "$dir/p/log" -w -t 60 \
        -o "-k $dir/p $common -c default_transaction_read_only=on" \
        start >/dev/null || fail_with_log "the old primary did not start" "$dir/p/log"
}

case "$action" in
    start) do_start ;;
    kill-primary) do_kill_primary ;;
    promote) do_promote ;;
    old-read-only) do_old_read_only ;;
    stop) do_stop ;;
    *) usage ;;
esac
