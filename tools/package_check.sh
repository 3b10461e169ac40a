#!/usr/bin/env bash
# The Debian package on this machine, as an administrator meets it: builds it from the test
# build, lintian, install, the capture unit's checks, kvo-capture as user kvo fed by pbx-sim
# over TCP, a backup while it writes restored into a second folder, purge. Needs root; changes
# the machine (package kvo, user kvo) and leaves it as it found it. Usage: package_check.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
lines=300
start=$SECONDS
if [ "$(id -u)" -ne 0 ]; then
    echo "package check skipped: it installs a package and needs root"
    exit 0
fi
fail() {
    echo "package check: $*" >&2
    exit 1
}
work=$(mktemp -d /var/tmp/kvo-package-check.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    dpkg --purge kvo >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
dpkg --purge kvo >/dev/null 2>&1 || true

deb=$(tools/package.sh "$build")
echo "package: $deb ($(stat -c %s "$deb") bytes)"
lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports an error"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null || fail "install failed"
getent passwd kvo >/dev/null || fail "no user kvo"
[ "$(stat -c %U /var/opt/kvo/Base/DIAL.DAT)" = kvo ] || fail "the tables are not kvo's"
[ -L /opt/kvo/Kvo_main.ini ] && [ -f /etc/opt/kvo/Kvo_main.ini ] || fail "settings not in /etc/opt/kvo"
kvo-ini --help >/dev/null && man -w kvo-backup >/dev/null || fail "tools or man pages missing"

# The unit as systemd would load it for /opt/kvo.
mkdir "$work/unit"
cp /lib/systemd/system/kvo-capture@.service "$work/unit/kvo-capture@opt-kvo.service"
systemd-analyze verify "$work/unit/kvo-capture@opt-kvo.service" || fail "systemd-analyze verify"
exposure=$(systemd-analyze security --offline=true "$work/unit/kvo-capture@opt-kvo.service" |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "exposure: $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 3.0) }' || fail "exposure $exposure above 3.0"

# kvo-capture as kvo, which may write only the data and the locks.
"$build/bin/pbx-sim" --tcp-server 127.0.0.1:0 --interval 20 --burst 50 --count "$lines" \
    --malformed 0 --quiet >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
address=$(head -n1 "$work/sim.out")
[ -n "$address" ] || fail "pbx-sim did not start"
as_kvo() { runuser -u kvo -- env -u TMPDIR "$@"; }
as_kvo kvo-ini /opt/kvo/Kvo_main.ini Terminal device1 "tcp://$address" >/dev/null
as_kvo kvo-ini /opt/kvo/Kvo_main.ini Terminal combo5 0 >/dev/null
# setpriv execs in place, so the signal below reaches kvo-capture itself.
setpriv --reuid=kvo --regid=kvo --init-groups /opt/kvo/kvo-capture /opt/kvo 2>"$work/capture.log" &
capture=$!
pids+=($capture)
count() { kvo-sql "$1" "SELECT COUNT(*) FROM DIAL" 2>/dev/null || echo 0; }
wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}
stored() { [ "$(count /opt/kvo)" -ge "$1" ]; }
wait_for 30 stored 100 || fail "capture stored too little: $(cat "$work/capture.log")"
install -d -o kvo -g kvo "$work/backups"
as_kvo kvo-backup /opt/kvo "$work/backups/now" || fail "backup failed"
during=$(count /opt/kvo)
[ "$during" -lt "$lines" ] || echo "note: the capture had finished before the backup"
wait_for 60 stored "$lines" || fail "capture stopped at $(count /opt/kvo)"
kill -TERM $capture
wait $capture || fail "kvo-capture ended with status $?"
grep -q "$lines lines: $lines calls" "$work/capture.log" || fail "summary: $(tail -n1 "$work/capture.log")"
echo "capture: $(tail -n1 "$work/capture.log")"

# Every call of the copy is in the live table, and the copy restored elsewhere holds them all.
kvo-install "$work/second" >/dev/null
kvo-backup --restore "$work/backups/now" "$work/second" >/dev/null || fail "restore failed"
rows() { kvo-sql "$1" "SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD FROM DIAL" | sort; }
rows "$work/backups/now" >"$work/backup.rows"
rows "$work/second" >"$work/second.rows"
rows /opt/kvo >"$work/live.rows"
copied=$(wc -l <"$work/backup.rows")
[ "$copied" -ge 100 ] || fail "the backup holds $copied calls"
cmp -s "$work/backup.rows" "$work/second.rows" || fail "the restored table differs from the copy"
[ -z "$(comm -23 "$work/backup.rows" "$work/live.rows")" ] || fail "the copy holds calls the table lacks"
echo "backup while capturing: $copied calls, restored into a second folder"

# Settings written through the link stay in /etc/opt/kvo.
[ -L /opt/kvo/Kvo_main.ini ] || fail "a settings write replaced the link"
# Upgrade (the same package again) keeps calls, settings and an edited layout; remove keeps data.
printf '; ours\r\n' >>/opt/kvo/Filters/LG_LDK.ini
dpkg -i "$deb" >/dev/null 2>&1 || fail "reinstall failed"
[ "$(count /opt/kvo)" -eq "$lines" ] || fail "upgrade lost calls"
grep -q "tcp://$address" /etc/opt/kvo/Kvo_main.ini || fail "upgrade lost the settings"
grep -q '; ours' /opt/kvo/Filters/LG_LDK.ini || fail "upgrade replaced an edited layout"
dpkg -r kvo >/dev/null 2>&1 || fail "remove failed"
[ -f /var/opt/kvo/Base/DIAL.DAT ] && [ -f /etc/opt/kvo/Kvo_main.ini ] || fail "remove lost the data"
echo "upgrade and remove keep the calls, the settings and an edited layout"

dpkg --purge kvo >/dev/null || fail "purge failed"
for p in /opt/kvo /var/opt/kvo /etc/opt/kvo /lib/systemd/system/kvo-capture@.service \
    /usr/bin/kvo-capture /usr/share/applications/kvo-view.desktop /run/lock/kvo; do
    [ ! -e "$p" ] && [ ! -L "$p" ] || fail "$p left after purge"
done
! getent passwd kvo >/dev/null || fail "user kvo left after purge"
! getent group kvo >/dev/null || fail "group kvo left after purge"
! dpkg-query -W kvo >/dev/null 2>&1 || fail "package kvo still known to dpkg"
echo "package check passed in $((SECONDS - start)) s"
