#!/usr/bin/env bash
# A throw-away CUPS server for the printing tests: start DIR | stop DIR.
# It listens only on DIR/cups.sock (point CUPS_SERVER there) and has one printer, "Office", the
# default, whose jobs stay in DIR/spool (d*-001 is the document as the program sent it). "start"
# prints nothing and exits 0 when cupsd is not installed or the tests do not run as root (cupsd
# keeps its spool for user lp): the printing tests then skip and say why.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?server folder}
case "$action" in
start)
    if ! [ -x /usr/sbin/cupsd ] || ! command -v lpadmin >/dev/null || [ "$(id -u)" -ne 0 ]; then
        rm -rf "$dir"
        exit 0
    fi
    "$0" stop "$dir" >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir"/{spool,cache,state,tmp,log}
    chmod 777 "$dir/tmp"
    cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
CONF
    /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/stdout" 2>&1 &
    echo $! >"$dir/cupsd.pid"
    for _ in $(seq 50); do [ -S "$dir/cups.sock" ] && break; sleep 0.1; done
    export CUPS_SERVER=$dir/cups.sock
    # Held jobs stay in the spool for the test to read; nothing reaches a device.
    lpadmin -p Office -E -v "file:///dev/null" -m raw -o printer-error-policy=abort-job \
        >/dev/null 2>&1
    cupsdisable --hold Office
    lpadmin -d Office
    ;;
stop)
    if [ -f "$dir/cupsd.pid" ]; then
        pid=$(cat "$dir/cupsd.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
