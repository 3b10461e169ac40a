#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests: start DIR | stop DIR, and pause DIR / resume
# DIR to stop the server and start it again on the same data (crash DIR stops it at once, as a
# crash would).
# The cluster lives in DIR, listens only on a Unix socket there, trusts local users, and runs as
# an unprivileged user when started by root. "start" prints nothing and exits 0 without a
# server installed: the tests then skip their PostgreSQL half and say why.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?cluster folder}
bin=${KVO_PG_BIN:-}
if [ -z "$bin" ]; then
    for v in 17 16 15 14 13; do
        [ -x "/usr/lib/postgresql/$v/bin/initdb" ] && { bin=/usr/lib/postgresql/$v/bin; break; }
    done
fi
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "${KVO_PG_USER:-postgres}" -- "$@"
    else
        "$@"
    fi
}
case "$action" in
start)
    if [ -z "$bin" ]; then
        echo "PostgreSQL server not installed: the PostgreSQL tests will skip"
        rm -rf "$dir"
        exit 0
    fi
    "$0" stop "$dir" >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown "${KVO_PG_USER:-postgres}" "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; exit 1; }
    port=${KVO_PG_PORT:-5432}
    listen=${KVO_PG_LISTEN:-}
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-k $dir -p $port -c listen_addresses='$listen' -c fsync=on -c max_connections=100" \
        start >/dev/null || { cat "$dir/server.log"; exit 1; }
    echo "host=$dir port=$port dbname=postgres user=postgres" >"$dir/connection"
    ;;
pause)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
crash)
    # As a power cut would leave it: no shutdown checkpoint, clients cut off mid-statement.
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    ;;
resume)
    port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' "$dir/connection")
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-k $dir -p $port -c listen_addresses='${KVO_PG_LISTEN:-}'" start >/dev/null
    ;;
stop)
    [ -n "$bin" ] && [ -d "$dir/data" ] &&
        as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop|pause|crash|resume DIR" >&2
    exit 2
    ;;
esac
