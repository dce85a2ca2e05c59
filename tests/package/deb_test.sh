#!/usr/bin/env bash
# The Debian package installed, set up, upgraded, removed and purged in a
# throwaway Debian 12 root (debootstrap minbase, chroot), never on this
# machine: its maintainer scripts run for real there. Three rounds:
#   1. with deb-systemd-helper, no systemd running (a container, an image)
#   2. without deb-systemd-helper: postinst makes the enablement link itself
#   3. with a systemd that runs (a stand-in systemctl that notes its calls)
#
#   tests/package/deb_test.sh [BUILD_DIR]      as root; BUILD_DIR default build/rel
# The minbase root is made once and kept as a tarball in
# /var/cache/dorvane-debootstrap (DORVANE_DEBOOTSTRAP_CACHE); the Debian
# mirror is DORVANE_DEBOOTSTRAP_MIRROR (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-${BUILD_DIR:-build/rel}}
[ "$(id -u)" -eq 0 ] || { echo "deb_test: needs root (chroot)" >&2; exit 1; }

./scripts/install-deps.sh debootstrap zstd
start=$SECONDS

# The throwaway root: a minbase Debian with the libraries the package needs.
cache=${DORVANE_DEBOOTSTRAP_CACHE:-/var/cache/dorvane-debootstrap}
mirror=${DORVANE_DEBOOTSTRAP_MIRROR:-http://deb.debian.org/debian}
include=libcurl4,libsqlite3-0,libexpat1,libssl3
tarball=$cache/bookworm-minbase-$(printf '%s' "$include" | md5sum | cut -c1-12).tar.zst
mkdir -p "$cache"
if [ ! -s "$tarball" ]; then
  echo "deb_test: debootstrap (once; kept in $tarball)"
  made=$(mktemp -d "$cache/root.XXXXXX")
  if ! debootstrap --variant=minbase --include="$include" bookworm "$made" "$mirror" >"$made.log" 2>&1; then
    tail -20 "$made.log" >&2
    rm -rf "$made" "$made.log"
    exit 1
  fi
  tar -C "$made" --numeric-owner --zstd -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  rm -rf "$made" "$made.log"
fi

root=$(mktemp -d /tmp/dorvane-deb-test.XXXXXX)
devserver_pid=""
cleanup() {
  set +e
  [ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  # The upgrade is only for this test; the real package stays in build/dist.
  [ -n "${v2:-}" ] && rm -f "build/dist/dorvane_${v2}_amd64.deb"
  # Nothing is mounted in the root; should anything be, leave it rather
  # than delete through it.
  if grep -q " $root/" /proc/mounts; then
    echo "deb_test: $root has mounts; left in place" >&2
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
tar -C "$root" --zstd -xf "$tarball"

# The package and an upgrade of it: the same programs, a higher revision.
BUILD_DIR=$build ./scripts/package-deb.sh
upstream=$(sed -n 's/.*kDefaultVersion = "\([^"]*\)".*/\1/p' src/storage/client/client.hpp)
v1=$upstream-1 v2=$upstream-2
BUILD_DIR=$build DORVANE_DEB_VERSION=$v2 DORVANE_DEB_LINTIAN=0 ./scripts/package-deb.sh
cp "build/dist/dorvane_${v1}_amd64.deb" "build/dist/dorvane_${v2}_amd64.deb" "$root/tmp/"
deb1=/tmp/dorvane_${v1}_amd64.deb deb2=/tmp/dorvane_${v2}_amd64.deb

# A stand-in of the document service for dorvane-setup in the root, on the
# loopback that the chroot shares.
cmake --build "$build" --target dorvane-devserver -j"$(nproc)" >"$build/deb-test-build.log" 2>&1 ||
  { tail -40 "$build/deb-test-build.log" >&2; exit 1; }
email=deb@dorvane.example
password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
work=$root/tmp/devserver
mkdir -p "$work"
"$build/tools/dorvane-devserver" -listen 127.0.0.1:0 -port-file "$work/port" -data "$work/data" \
  -account "$email:$password" >"$work/log" 2>&1 &
devserver_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/log" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
dpkg_in_root() {
  local out
  if ! out=$(in_root dpkg "$@" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "dpkg $*"
    return 1
  fi
}
expect_mode() {  # path, mode (octal) and owner as stat prints them
  local got
  got=$(stat -c '%a %U:%G' "$root$1" 2>/dev/null) || { fail "$1 missing"; return; }
  [ "$got" = "$2" ] || fail "$1: $got, expected $2"
}
expect_absent() { if [ -e "$root$1" ] || [ -L "$root$1" ]; then fail "$1 left behind"; fi; }
expect_line() { grep -qxF -- "$2" "$root$1" 2>/dev/null || fail "$1 lacks the line: $2"; }

unit=/lib/systemd/system/PeloraDorvane.service
wants=/etc/systemd/system/multi-user.target.wants/PeloraDorvane.service
dropin=/etc/systemd/system/PeloraDorvane.service.d/folders.conf
state=/var/lib/dorvane

# Checks after an installation of `version`.
installed() {
  local version=$1
  [ "$(in_root dpkg-query -W -f '${Version} ${Status}' dorvane)" = "$version install ok installed" ] ||
    fail "dorvane $version not installed"
  expect_mode /usr/bin/dorvane "755 root:root"
  expect_mode /usr/bin/dorvane-setup "755 root:root"
  expect_mode $unit "644 root:root"
  expect_mode /usr/share/doc/dorvane/copyright "644 root:root"
  expect_mode /usr/share/doc/dorvane/changelog.Debian.gz "644 root:root"
  expect_mode $state "700 root:root"
  expect_line $unit "ConditionPathExists=/var/lib/dorvane/config.json"
  expect_line $unit 'ExecStart="/usr/bin/dorvane"'
  expect_line $unit "ProtectSystem=strict"
  expect_line $unit 'ReadWritePaths="-/var/lib/dorvane"'
  # With a systemctl, deb-systemd-helper leaves the link to it (round 3).
  if [ "${2:-link}" = link ]; then
    [ "$(readlink "$root$wants")" = $unit ] || fail "no enablement link $wants -> $unit"
  fi
  # The programs find their libraries in a plain Debian.
  in_root /usr/bin/dorvane-setup -h >/dev/null 2>&1 || fail "dorvane-setup -h in the root"
}

# Checks after a purge: nothing of the package is left but documents.
purged() {
  # A purged package is forgotten, or known as not installed.
  local status
  status=$(in_root dpkg-query -W -f '${Status}' dorvane 2>/dev/null || true)
  case "$status" in "" | *" not-installed") ;; *) fail "dorvane not purged: $status" ;; esac
  expect_absent /usr/bin/dorvane
  expect_absent /usr/bin/dorvane-setup
  expect_absent $unit
  expect_absent /etc/systemd/system/PeloraDorvane.service
  expect_absent $wants
  expect_absent /etc/systemd/system/PeloraDorvane.service.d
  expect_absent /usr/share/doc/dorvane
  if grep -rqs PeloraDorvane "$root/var/lib/systemd" "$root/etc/systemd"; then
    fail "PeloraDorvane still named under /var/lib/systemd or /etc/systemd: $(grep -rls PeloraDorvane "$root/var/lib/systemd" "$root/etc/systemd")"
  fi
  for f in config.json db db-wal client.bin logs; do expect_absent $state/$f; done
}

echo "== round 1: deb-systemd-helper, no systemd running"
dpkg_in_root -i "$deb1"
installed "$v1"
# First installation: enabled, but nothing started (no configuration yet).
[ ! -e "$root$state/config.json" ] || fail "config.json before setup"

# Setup against the stand-in: config.json, and the drop-in of the folders.
out=$(in_root /usr/bin/dorvane-setup -non-interactive -email "$email" -password-stdin \
  -upload-dir /srv/notas/saida -download-dir "/srv/notas/entrada 100%" -auth-endpoint "$url/api/v1/client/authenticate" \
  <<<"$password" 2>&1) || fail "dorvane-setup: $out"
grep -qxF "Para iniciar o serviço: sudo systemctl start PeloraDorvane" <<<"$out" || fail "setup did not say how to start: $out"
expect_mode $state/config.json "600 root:root"
expect_mode $dropin "644 root:root"
expect_line $dropin "[Service]"
expect_line $dropin 'ReadWritePaths="-/srv/notas/saida"'
expect_line $dropin 'ReadWritePaths="-/srv/notas/entrada 100%%"'

# The service's state and a document in a folder below the root.
mkdir -p "$root$state/logs" "$root$state/download"
echo "database" >"$root$state/db"
echo "log line" >"$root$state/logs/dorvane.log"
echo "<nfeProc/>" >"$root$state/download/nota.xml"
before=$(cd "$root$state" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum)

dpkg_in_root -i "$deb2"
installed "$v2"
[ "$(cd "$root$state" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum)" = "$before" ] ||
  fail "the upgrade changed $state"
[ -f "$root$dropin" ] || fail "the upgrade removed the drop-in"

dpkg_in_root -r dorvane
expect_absent /usr/bin/dorvane
expect_absent $unit
[ -f "$root$state/config.json" ] || fail "remove (not purge) deleted the configuration"
dpkg_in_root -P dorvane
purged
[ "$(cat "$root$state/download/nota.xml" 2>/dev/null)" = "<nfeProc/>" ] || fail "purge deleted a document"
rm -rf "${root:?}$state"

echo "== round 2: no deb-systemd-helper"
mv "$root/usr/bin/deb-systemd-helper" "$root/usr/bin/deb-systemd-helper.away"
dpkg_in_root -i "$deb1"
installed "$v1"
in_root /usr/bin/dorvane-setup -non-interactive -email "$email" -password-stdin \
  -auth-endpoint "$url/api/v1/client/authenticate" <<<"$password" >/dev/null 2>&1 || fail "dorvane-setup (round 2)"
expect_line $dropin 'ReadWritePaths="-/var/lib/dorvane/upload"'
dpkg_in_root -i "$deb2"
installed "$v2"
dpkg_in_root -P dorvane
purged
# Without documents nothing of the root folder stays.
expect_absent $state
mv "$root/usr/bin/deb-systemd-helper.away" "$root/usr/bin/deb-systemd-helper"

echo "== round 3: systemd running"
mkdir -p "$root/run/systemd/system"
cat >"$root/usr/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>/tmp/systemctl.calls
EOF
chmod 0755 "$root/usr/bin/systemctl"
calls() { cat "$root/tmp/systemctl.calls" 2>/dev/null; rm -f "$root/tmp/systemctl.calls"; }
dpkg_in_root -i "$deb1"
installed "$v1" no-link
c=$(calls)
grep -q "preset PeloraDorvane.service" <<<"$c" || fail "install did not enable the unit through systemctl: $c"
grep -q "daemon-reload" <<<"$c" || fail "install did not reload systemd: $c"
grep -Eq "(^| )(start|restart|try-restart) " <<<"$c" && fail "install started the service: $c"
dpkg_in_root -i "$deb2"
c=$(calls)
grep -q "try-restart PeloraDorvane.service" <<<"$c" || fail "upgrade did not restart a running service: $c"
grep -Eq "(^| )(start|restart|stop) PeloraDorvane" <<<"$c" && fail "upgrade started or stopped the service: $c"
dpkg_in_root -P dorvane
c=$(calls)
grep -q "stop PeloraDorvane.service" <<<"$c" || fail "purge did not stop the service: $c"
purged

echo "deb_test: $((SECONDS - start))s"
if [ "$failures" -gt 0 ]; then
  echo "deb_test: $failures failure(s)" >&2
  exit 1
fi
echo "deb_test: ok"
