#!/usr/bin/env bash
# Puts perf uprobes on the steps of a login, a drop-down and a repair (in velkaro_bench,
# unixODBC, the FreeTDS driver and GnuTLS), records one `velkaro_bench --profile loop` run
# system-wide (so new threads cost nothing extra) and prints each step's median duration
# with probe-times.py. Needs root and perf (package linux-perf); the probes are removed at
# the end. Usage: login-probes.sh BUILD_DIR LOOP_ARGUMENTS...
#   e.g. login-probes.sh build-bench dropdown 41234 200 10
set -euo pipefail
build=$(cd "$1" && pwd)
shift
bench="$build/bench/velkaro_bench"
here=$(cd "$(dirname "$0")" && pwd)
libs=/lib/x86_64-linux-gnu
driver=$(odbcinst -q -d -n FreeTDS | sed -n 's/^Driver=//p')
case "$driver" in /*) ;; *) driver=$(find /usr/lib -name "$driver" -print -quit) ;; esac
data=$(mktemp -d)
trap 'perf probe -q -d "probe_velkaro_bench:*" -d "probe_libodbc:*" -d "probe_libtdsodbc:*" \
      -d "probe_libgnutls:*" 2>/dev/null || true; rm -rf "$data"' EXIT

probe() { # FILE NAME SYMBOL: entry and return
    perf probe -q --no-demangle -x "$1" -a "$2=$3" >/dev/null 2>&1 || true
    perf probe -q --no-demangle -x "$1" -a "$2_ret=$3%return" >/dev/null 2>&1 || true
}
symbol() { # the first mangled text symbol matching the pattern
    nm "$bench" | awk -v p="$1" '$2 == "T" && $3 ~ p {print $3; exit}'
}
while read -r name pattern; do
    probe "$bench" "$name" "$(symbol "$pattern")"
done <<'PROBES'
dropdown ^_ZN6window8TFrmMain13CmbDbDropDownEv$
connsql ^_ZN6window8TFrmMain7ConnSql
btnok ^_ZN6window8TFrmMain10BtnOkClickEv$
open ^_ZN12serveraccess10Connection4openEv$
drivers ^_ZN12serveraccess15OdbcEnvironment16installedDriversEv$
plan ^_ZN12serveraccess11ServerTrust4plan
probe ^_ZN12serveraccess8probeTls
certfind ^_ZNK12serveraccess18ServerCertificates4find
section ^_ZN12serveraccess20PrivateServerSectionC2
sectiondel ^_ZN12serveraccess20PrivateServerSectionD2
dsn ^_ZN12serveraccess17PrivateDataSourceC2
dsndel ^_ZN12serveraccess17PrivateDataSourceD2
bounded ^_ZN12serveraccess10runBounded
sockets ^_ZN12serveraccess10LinkSocket11openSocketsEv$
since ^_ZN12serveraccess10LinkSocket11openedSince
list ^_ZN12serveraccess13listDatabases
run ^_ZN12serveraccess10Connection3runERK7QString$
repairrun ^_ZN6repair9RepairRun3runEv$
readtables ^_ZN10operations15ProgressMonitor10readTables
usertables ^_ZN6repair10userTables
serverlogin ^_ZN6repair11serverLogin
histrecord ^_ZN10operations13RepairHistory6record
appendline ^_ZNK10operations13RepairHistory10appendLine
PROBES
probe "$libs/libodbc.so.2" dm_drvconnect SQLDriverConnectW
probe "$libs/libodbc.so.2" dm_connect SQLConnectW
probe "$libs/libodbc.so.2" dm_disconnect SQLDisconnect
probe "$driver" drv_drvconnect SQLDriverConnectW
probe "$driver" drv_connect SQLConnectW
probe "$driver" drv_disconnect SQLDisconnect
probe "$libs/libgnutls.so.30" tls_handshake gnutls_handshake
probe "$libs/libgnutls.so.30" tls_trustfile gnutls_certificate_set_x509_trust_file

perf record -a -q -o "$data/perf.data" -e 'probe_velkaro_bench:*' -e 'probe_libodbc:*' \
    -e 'probe_libtdsodbc:*' -e 'probe_libgnutls:*' -- "$bench" --profile loop "$@" | tail -1
perf script -i "$data/perf.data" -F tid,time,event 2>/dev/null | python3 "$here/probe-times.py"
