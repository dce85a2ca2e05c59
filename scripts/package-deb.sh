#!/usr/bin/env bash
# The Debian package: build/dist/dorvane_<version>-1_amd64.deb with
#   /usr/bin/dorvane, /usr/bin/dorvane-setup        (stripped)
#   /lib/systemd/system/PeloraDorvane.service      (printed by tools/dorvane-unit)
#   /usr/share/doc/dorvane/{copyright,changelog.Debian.gz}, the manual pages
# and the maintainer scripts of packaging/deb/ (postinst creates
# /var/lib/dorvane, root only, and enables the unit). lintian checks it.
#
#   scripts/package-deb.sh
# Environment:
#   BUILD_DIR=build/rel        the Release build to take the programs from
#                              (configured and built here when needed)
#   DORVANE_DEB_VERSION=X-R    the package version; default the programs'
#                              version, Debian revision 1
#   DORVANE_DEB_LINTIAN=0      skip lintian
#   DORVANE_DEB_MAINTAINER=... the Maintainer field
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/rel}
maintainer=${DORVANE_DEB_MAINTAINER:-Dorvane maintainers <maintainers@dorvane.example>}
lint=${DORVANE_DEB_LINTIAN:-1}

tools=(dpkg-dev binutils)
[ "$lint" = 0 ] || tools+=(lintian)
./scripts/install-deps.sh
./scripts/install-deps.sh "${tools[@]}"

# The programs' version and the first Debian revision of it.
version=${DORVANE_DEB_VERSION:-$(sed -n 's/.*kDefaultVersion = "\([^"]*\)".*/\1/p' src/storage/client/client.hpp)-1}
[[ "$version" =~ ^[0-9][A-Za-z0-9.+~]*-[A-Za-z0-9.+~]+$ ]] ||
  { echo "not a package version (upstream-revision): '$version'" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DDORVANE_SANITIZE=OFF "${launcher[@]}" >/dev/null
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
  { echo "$build is not a Release build" >&2; exit 1; }
# Nothing to do when the programs are up to date.
cmake --build "$build" --target dorvane dorvane-setup dorvane-unit -j"$(nproc)" >"$build/deb-build.log" 2>&1 ||
  { tail -40 "$build/deb-build.log" >&2; echo "build failed (whole log: $build/deb-build.log)" >&2; exit 1; }

stage=$build/deb-stage
deb=build/dist/dorvane_${version}_amd64.deb
rm -rf "$stage"
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/lib/systemd/system" "$stage/usr/share/doc/dorvane" \
  "$stage/usr/share/man/man8" "$stage/usr/share/lintian/overrides" build/dist
for exe in dorvane dorvane-setup; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$stage/usr/bin/$exe" "$build/$exe"
done
unit=$stage/lib/systemd/system/PeloraDorvane.service
"$build/tools/dorvane-unit" -exe /usr/bin/dorvane -root /var/lib/dorvane >"$unit"
grep -q '^ConditionPathExists=/var/lib/dorvane/config.json$' "$unit" || { echo "unexpected unit: $unit" >&2; exit 1; }

# The changelog's date is the last commit's, so that a rebuild of the same
# tree gives the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
date=$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")
fill() { sed -e "s|@VERSION@|$version|g" -e "s|@MAINTAINER@|$maintainer|g" -e "s|@DATE@|$date|g" "$@"; }
fill packaging/deb/copyright >"$stage/usr/share/doc/dorvane/copyright"
fill packaging/deb/changelog.in | gzip -9n >"$stage/usr/share/doc/dorvane/changelog.Debian.gz"
for page in dorvane.8 dorvane-setup.8; do
  fill packaging/deb/$page | gzip -9n >"$stage/usr/share/man/man8/$page.gz"
done
cp packaging/deb/lintian-overrides "$stage/usr/share/lintian/overrides/dorvane"
for script in postinst prerm postrm; do
  cp packaging/deb/$script "$stage/DEBIAN/$script"
done

# The libraries the programs link, as dpkg-shlibdeps names their packages;
# it reads the package's name from a debian/control of its own.
shlib=$(mktemp -d)
trap 'rm -rf "$shlib"' EXIT
mkdir "$shlib/debian"
printf 'Source: dorvane\n\nPackage: dorvane\nArchitecture: amd64\n' >"$shlib/debian/control"
abs_stage=$(cd "$stage" && pwd)
depends=$(cd "$shlib" && dpkg-shlibdeps -O "$abs_stage/usr/bin/dorvane" "$abs_stage/usr/bin/dorvane-setup" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)
# The web portal the programs were built for.
homepage=$(sed -n 's/^DORVANE_WEB_PORTAL:STRING=//p' "$build/CMakeCache.txt")
fill packaging/deb/control.in | sed -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" -e "s|@HOMEPAGE@|$homepage|" \
  >"$stage/DEBIAN/control"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/"* "$stage/DEBIAN/postinst" "$stage/DEBIAN/prerm" "$stage/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
rm -rf "$stage"
echo "$deb: $(stat -c %s "$deb") bytes"

if [ "$lint" != 0 ]; then
  # Errors fail the package; warnings are shown.
  lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
fi
