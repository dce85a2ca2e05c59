#!/usr/bin/env bash
# Static mingw-w64 builds of the product's third-party libraries for one
# Windows architecture (i686 or x86_64):
#   sqlite3, expat, curl  built from Debian's own source packages (apt-get
#                         source, Debian's patches applied), nothing vendored
#   cpp-httplib           the header of Debian's source package (the tests'
#                         loopback server; Debian's binary package is split
#                         into a Linux library)
#   zlib                  Debian's libz-mingw-w64-dev, used from the sysroot
# Each library lands in a cache outside the clone, one folder per package,
# version and architecture, with include/ and lib/:
#   ${DORVANE_WINDOWS_DEPS_CACHE:-~/.cache/dorvane/windows-deps}/<arch>/<pkg>-<version>/
# and a link <arch>/<pkg> to the version in use (cmake/windows/deps.cmake
# reads those). A stamp written last marks a finished build, so a second run
# only finds the stamps: no download, no build. Small programs linked against
# the libraries check the result once per set of versions (run under wine64
# for x86_64).
set -euo pipefail

arch="${1:-}"
case "$arch" in
  i686|x86_64) ;;
  *) echo "usage: $0 i686|x86_64" >&2; exit 2 ;;
esac
host="$arch-w64-mingw32"
cc="$host-gcc-posix"
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache_root="${DORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/dorvane/windows-deps}"
cache="$cache_root/$arch"
sysroot="/usr/$host"
jobs=2

sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"

# Both architectures may run at once: one at a time installs packages and
# edits apt's lists.
mkdir -p "$cache_root"
exec 7>"$cache_root/.apt-lock"
flock 7

# Cross compilers and wine64, then what fetching and building the sources
# needs: dpkg-source, tclsh for SQLite's amalgamation, autotools for expat's
# configure, the mingw zlib.
"$repo/scripts/install-windows-deps.sh"
"$repo/scripts/install-deps.sh" dpkg-dev make tcl autoconf automake libtool libz-mingw-w64-dev

# --- Debian's source entries --------------------------------------------------
# The machine's own Debian entries, copied with the type deb-src, in a file of
# our own; entries that already have a deb-src twin are left out.
src_list=/etc/apt/sources.list.d/dorvane-deb-src
ensure_deb_src() {
  [ -f "$src_list.sources" ] || [ -f "$src_list.list" ] && return 1
  # URIs whose Release says Origin: Debian (third-party entries may have no
  # sources at all).
  local debian_uris
  debian_uris="$(apt-cache policy | awk '
    /^ *-?[0-9]+ [a-z]+:\/\// { uri = $2; sub(/\/$/, "", uri) }
    /^ +release .*o=Debian,/ { print uri }' | sort -u | tr '\n' ' ')"
  if [ -z "$debian_uris" ]; then
    echo "no Debian archive among the apt sources; cannot fetch source packages" >&2
    exit 1
  fi
  local files=() f
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  local one_line=() deb822=()
  for f in "${files[@]}"; do
    case "$f" in *.sources) deb822+=("$f") ;; *) one_line+=("$f") ;; esac
  done
  # "uri suite" pairs already configured as deb-src, in either format.
  local have_src
  have_src="$( { [ ${#one_line[@]} -eq 0 ] || awk '
      $1 == "deb-src" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                        u = $i; sub(/\/$/, "", u); print u, $(i + 1) }' "${one_line[@]}"
    [ ${#deb822[@]} -eq 0 ] || awk 'BEGIN { RS = ""; FS = "\n" }
      { t = ""; u = ""; s = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^[Tt]ypes:/) t = $i
          else if ($i ~ /^URIs:/) { u = $i; sub(/^URIs:/, "", u) }
          else if ($i ~ /^Suites:/) { s = $i; sub(/^Suites:/, "", s) } }
        if (t !~ /deb-src/) next
        nu = split(u, us, " "); ns = split(s, ss, " ")
        for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) {
          x = us[a]; sub(/\/$/, "", x); print x, ss[b] } }' "${deb822[@]}"
    } | sort -u | tr '\n' '|')"
  local lines="" stanzas=""
  if [ ${#one_line[@]} -gt 0 ]; then
    lines="$(awk -v debian=" $debian_uris" -v have="|$have_src" '
      $1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    u = $i; sub(/\/$/, "", u)
                    if (index(debian, " " u " ") == 0) next
                    if (index(have, "|" u " " $(i + 1) "|")) next
                    sub(/^deb/, "deb-src"); print }' "${one_line[@]}")"
  fi
  if [ ${#deb822[@]} -gt 0 ]; then
    stanzas="$(awk -v debian=" $debian_uris" -v have="|$have_src" 'BEGIN { RS = ""; FS = "\n" }
      { t = ""; u = ""; s = ""; e = "yes"; out = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^[Tt]ypes:/) { t = line; line = "Types: deb-src" }
          else if (line ~ /^URIs:/) { u = line; sub(/^URIs:/, "", u) }
          else if (line ~ /^Suites:/) { s = line; sub(/^Suites:/, "", s) }
          else if (line ~ /^Enabled:/) e = tolower(line)
          out = out line "\n" }
        if (t !~ /[: ]deb( |$)/ || t ~ /deb-src/ || e ~ /no/) next
        nu = split(u, us, " "); ns = split(s, ss, " "); keep = 0; missing = 0
        for (a = 1; a <= nu; a++) {
          x = us[a]; sub(/\/$/, "", x)
          if (index(debian, " " x " ")) keep = 1
          for (b = 1; b <= ns; b++) if (!index(have, "|" x " " ss[b] "|")) missing = 1 }
        if (keep && missing) printf "%s\n", out }' "${deb822[@]}")"
  fi
  [ -n "$lines$stanzas" ] || return 1
  local header="# Source entries for scripts/windows-deps.sh (Dorvane), copied from this machine's Debian entries."
  if [ -n "$lines" ]; then printf '%s\n%s\n' "$header" "$lines" | $sudo tee "$src_list.list" >/dev/null; fi
  if [ -n "$stanzas" ]; then printf '%s\n%s\n' "$header" "$stanzas" | $sudo tee "$src_list.sources" >/dev/null; fi
  echo "added deb-src entries: $(ls "$src_list".* | tr '\n' ' ')"
  return 0
}
apt_update=0
ensure_deb_src && apt_update=1
for p in sqlite3 expat curl cpp-httplib; do
  [ -n "$(apt-cache showsrc --only-source "$p" 2>/dev/null)" ] || apt_update=1
done
if [ "$apt_update" = 1 ]; then
  echo "apt-get update (source indexes)"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
flock -u 7

# --- Fetch and build -----------------------------------------------------------
mkdir -p "$cache" "$cache_root/src"
# One run per architecture at a time; the sources are shared between them.
exec 9>"$cache/.lock"
flock 9

apt_opts=(-qq)
# As root, apt's download user cannot write here; say so instead of warning.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

# Prints the unpacked source folder of package $1 version $2, fetching it
# first if needed. Returns 2 when the archive answers 404 for that version
# (an index can list a version its pool no longer has); any other failure
# ends the run.
fetch() {
  local p="$1" v="$2" d="$cache_root/src/$1-${2//:/_}" status=0
  (
    flock 8
    if [ ! -f "$d/.fetched" ]; then
      rm -rf "$d"; mkdir -p "$d"
      echo "fetching $p $v (apt-get source)" >&2
      if ! (cd "$d" && apt-get "${apt_opts[@]}" source --only-source "$p=$v" >fetch.log 2>&1); then
        sed -n '/^E:/p' "$d/fetch.log" >&2
        missing=1; grep -q '^E: Failed to fetch .* 404 ' "$d/fetch.log" || missing=0
        rm -rf "$d"
        [ "$missing" = 1 ] && exit 2
        exit 1
      fi
      touch "$d/.fetched"
    fi
  ) 8>"$cache_root/src/.lock-$p" || status=$?
  [ "$status" = 0 ] || return "$status"
  find "$d" -mindepth 1 -maxdepth 1 -type d -name "$p-*" | head -n1
}

gcc_version="$("$cc" -dumpfullversion)"
cflags="-O2 -D_WIN32_WINNT=0x0601"
# Each package's recipe goes into its stamp: a changed recipe or compiler
# makes the cached build stale.
recipe_sqlite3="$cc $gcc_version $cflags -DSQLITE_THREADSAFE=1"
expat_configure=(--disable-shared --enable-static --without-docbook --without-examples
  --without-tests --without-xmlwf)
recipe_expat="$cc $gcc_version $cflags ${expat_configure[*]}"
curl_configure=(--disable-shared --enable-static --with-schannel --without-openssl
  --with-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2
  --without-winidn --without-nghttp2 --without-ngtcp2 --without-nghttp3
  --without-librtmp --without-libssh2 --without-libssh --without-libgsasl
  --without-ca-bundle --without-ca-path
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual)
recipe_curl="$cc $gcc_version $cflags ${curl_configure[*]}"
recipe_cpp_httplib="header-only"

# SQLite: Debian ships the canonical tree, not the amalgamation; its build
# system makes sqlite3.c (host tools and tclsh), once for both architectures,
# and the cross gcc compiles it.
build_sqlite3() {  # source, build, prefix
  local src="$1" bld="$2" prefix="$3" amal="${1%/*}/amalgamation"
  (
    flock 8
    if [ ! -f "$amal/.done" ]; then
      rm -rf "$amal"; mkdir -p "$amal"
      echo "  generating sqlite3.c (logs in $amal)"
      (cd "$amal" && nice -n 10 "$src/configure" --disable-tcl >configure.log 2>&1)
      nice -n 10 make -C "$amal" -j"$jobs" sqlite3.c sqlite3.h >"$amal/make.log" 2>&1
      touch "$amal/.done"
    fi
  ) 8>"$cache_root/src/.lock-sqlite3"
  mkdir -p "$prefix/include" "$prefix/lib"
  # shellcheck disable=SC2086
  nice -n 10 "$cc" $cflags -DSQLITE_THREADSAFE=1 -c "$amal/sqlite3.c" -o "$bld/sqlite3.o"
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" "$bld/sqlite3.o"
  cp "$amal/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/"
}

# expat: Debian's source is upstream's git tree, without a generated
# configure; Debian runs buildconf.sh (autoreconf) and configures, and so do
# we (its security patches assume autoconf's expat_config.h). The source is
# shared by both architectures: prepare it once, under its lock.
build_expat() {
  local src="$1" bld="$2" prefix="$3"
  (
    flock 8
    [ -f "$src/.prepared" ] || { (cd "$src/expat" && nice -n 10 ./buildconf.sh >"$bld/buildconf.log" 2>&1) && touch "$src/.prepared"; }
  ) 8>"$cache_root/src/.lock-expat"
  (cd "$bld" && CFLAGS="$cflags" nice -n 10 "$src/expat/configure" --host="$host" --prefix="$prefix" \
    "${expat_configure[@]}" >configure.log 2>&1)
  nice -n 10 make -C "$bld/lib" -j"$jobs" >"$bld/make.log" 2>&1
  make -C "$bld/lib" install >>"$bld/make.log" 2>&1
  make -C "$bld" install-pkgconfigDATA >>"$bld/make.log" 2>&1
  rm -f "$prefix"/lib/*.la
}

# curl: configure, then the library and its headers only, not the tool nor
# Debian's package build. zlib comes from the mingw sysroot (its .pc file,
# never the host's).
build_curl() {
  local src="$1" bld="$2" prefix="$3"
  (cd "$bld" && CFLAGS="$cflags" PKG_CONFIG_LIBDIR="$sysroot/lib/pkgconfig" PKG_CONFIG_PATH= \
    nice -n 10 "$src/configure" --host="$host" --prefix="$prefix" \
    "${curl_configure[@]}" >configure.log 2>&1)
  nice -n 10 make -C "$bld/lib" -j"$jobs" >"$bld/make.log" 2>&1
  make -C "$bld/lib" install >>"$bld/make.log" 2>&1
  make -C "$bld/include" install >>"$bld/make.log" 2>&1
  make -C "$bld" install-pkgconfigDATA >>"$bld/make.log" 2>&1
  rm -f "$prefix"/lib/*.la
}

# cpp-httplib: upstream's tree holds the single header that Debian's build
# splits into a library; the tests compile the header as it is.
build_cpp_httplib() {
  local src="$1" prefix="$3"
  mkdir -p "$prefix/include"
  cp "$src/httplib.h" "$prefix/include/"
}

# Finds or builds package $1; sets dir_<pkg> to its cache folder (a '-' in
# the package's name becomes '_' in the variable's).
provide() {
  local p="$1" id="${1//-/_}" v versions=() dir
  local recipe_var="recipe_$id"
  local recipe="${!recipe_var}"
  # Highest version first; one the archive did not serve is skipped (its
  # marker remembers that) in favour of the next.
  local x i
  for x in $(apt-cache showsrc --only-source "$p" | awk '/^Version:/ { print $2 }'); do
    # insertion by Debian's version order
    for ((i = ${#versions[@]}; i > 0; i--)); do
      dpkg --compare-versions "$x" gt "${versions[i - 1]}" || break
      versions[i]="${versions[i - 1]}"
    done
    versions[i]="$x"
  done
  [ ${#versions[@]} -gt 0 ] || { echo "no source package $p in the apt indexes" >&2; exit 1; }
  for v in "${versions[@]}"; do
    dir="$cache/$p-${v//:/_}"
    if [ -f "$dir/.complete" ] && [ "$(cat "$dir/.complete")" = "$recipe" ]; then
      printf -v "dir_$id" '%s' "$dir"; return 0
    fi
    [ -f "$cache_root/src/$p-${v//:/_}.unavailable" ] && continue
    local src status=0
    src="$(fetch "$p" "$v")" || status=$?
    if [ "$status" = 2 ]; then
      echo "$p $v: not served by the archive; trying an older version" >&2
      touch "$cache_root/src/$p-${v//:/_}.unavailable"
      continue
    fi
    [ "$status" = 0 ] && [ -n "$src" ] || { echo "$p $v: fetch failed" >&2; exit 1; }
    local bld="$cache_root/build/$arch/$p-${v//:/_}" start=$SECONDS
    echo "building $p $v for $arch (logs in $bld)"
    rm -rf "$dir" "$bld"; mkdir -p "$bld" "$dir"
    "build_$id" "$src" "$bld" "$dir"
    echo "$recipe" >"$dir/.complete"
    rm -rf "$bld"
    echo "built $p $v in $((SECONDS - start)) s"
    printf -v "dir_$id" '%s' "$dir"; return 0
  done
  echo "$p: no version could be fetched" >&2
  exit 1
}

for p in sqlite3 expat curl cpp-httplib; do
  provide "$p"
  d="dir_${p//-/_}"
  [ "$(readlink "$cache/$p" 2>/dev/null)" = "${!d##*/}" ] || ln -sfn "${!d##*/}" "$cache/$p"
done

# --- Check -----------------------------------------------------------------------
# Once per set of builds: a small program per library, linked statically the
# way the product links, must import only Windows' own DLLs and, for x86_64,
# run under wine64 and print the versions.
zlib_version="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
check_dir="$cache/check"
check_key="$dir_sqlite3 $dir_expat $dir_curl zlib $zlib_version"
# What a static libcurl needs from the system, as its own configure found it.
curl_libs="$(sed -n 's/^Libs.private: *//p' "$dir_curl/lib/pkgconfig/libcurl.pc")"
if [ "$(cat "$check_dir/.passed" 2>/dev/null)" != "$check_key" ]; then
  rm -rf "$check_dir"; mkdir -p "$check_dir"
  cd "$check_dir"
  cat >sqlite.c <<'C'
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  sqlite3 *db;
  sqlite3_stmt *st;
  char mode[16] = "?";
  if (sqlite3_open("check.db", &db) != SQLITE_OK) return 1;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, NULL) != SQLITE_OK) return 1;
  if (sqlite3_step(st) == SQLITE_ROW) snprintf(mode, sizeof mode, "%s", (const char *)sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  int ok = sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", NULL, NULL, NULL) == SQLITE_OK;
  sqlite3_close(db);
  printf("SQLite %s threadsafe=%d journal_mode=%s\n", sqlite3_libversion(), sqlite3_threadsafe(), mode);
  return ok && sqlite3_threadsafe() == 1 && strcmp(mode, "wal") == 0 ? 0 : 1;
}
C
  cat >expat.c <<'C'
#include <expat.h>
#include <stdio.h>
static int elements;
static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attrs) {
  (void)data; (void)name; (void)attrs;
  elements++;
}
int main(void) {
  static const char doc[] = "<nfeProc><NFe><infNFe Id=\"NFe1\"/></NFe></nfeProc>";
  XML_Parser parser = XML_ParserCreate(NULL);
  if (!parser) return 1;
  XML_SetStartElementHandler(parser, on_start);
  int ok = XML_Parse(parser, doc, (int)(sizeof doc - 1), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  printf("%s elements=%d\n", XML_ExpatVersion(), elements);
  return ok && elements == 3 ? 0 : 1;
}
C
  cat >curl.c <<'C'
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 1;
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  printf("libcurl %s ssl=%s zlib=%s protocols:", info->version,
         info->ssl_version ? info->ssl_version : "none", info->libz_version ? info->libz_version : "none");
  for (const char *const *p = info->protocols; *p; p++) printf(" %s", *p);
  printf("\n");
  CURL *easy = curl_easy_init();
  int ok = easy && curl_easy_setopt(easy, CURLOPT_URL, "https://localhost/") == CURLE_OK;
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return ok && (info->features & CURL_VERSION_SSL) && info->ssl_version &&
         strstr(info->ssl_version, "Schannel") ? 0 : 1;
}
C
  # shellcheck disable=SC2086
  {
    "$cc" -Wall -Wextra -O2 -static -o sqlite.exe sqlite.c -I"$dir_sqlite3/include" "$dir_sqlite3/lib/libsqlite3.a"
    "$cc" -Wall -Wextra -O2 -static -DXML_STATIC -o expat.exe expat.c -I"$dir_expat/include" "$dir_expat/lib/libexpat.a"
    "$cc" -Wall -Wextra -O2 -static -DCURL_STATICLIB -o curl.exe curl.c -I"$dir_curl/include" "$dir_curl/lib/libcurl.a" $curl_libs
  }
  # Windows' own DLLs only: a libcurl, SQLite, zlib or mingw runtime DLL
  # would have to be shipped beside the program.
  for exe in sqlite expat curl; do
    dlls="$("$host-objdump" -p "$exe.exe" | awk '/DLL Name:/ { print $3 }' | sort -u | tr '\n' ' ')"
    echo "$exe.exe imports: $dlls" | tee -a check.log
    for dll in $dlls; do
      case "${dll,,}" in
        kernel32.dll|advapi32.dll|ws2_32.dll|crypt32.dll|bcrypt.dll|secur32.dll|user32.dll|normaliz.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
        *) echo "$exe.exe imports $dll, not a Windows system DLL" >&2; exit 1 ;;
      esac
    done
  done
  if [ "$arch" = x86_64 ]; then
    wine=/usr/lib/wine/wine64
    [ -x "$wine" ] || wine="$(command -v wine64)"
    export WINEPREFIX="$check_dir/wineprefix" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
    for exe in sqlite expat curl; do
      timeout 120 "$wine" "$exe.exe" </dev/null 2>>wine.log | tr -d '\r' | tee -a check.log
    done
    "${wine%/*}/wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" check.db*
  else
    echo "(i686: linked only; wine64 runs the x86_64 programs)" | tee -a check.log
  fi
  echo "$check_key" >.passed
  cd - >/dev/null
else
  cat "$check_dir/check.log"
fi

cat <<EOF2
Windows libraries for $arch (static, mingw-w64):
  sqlite3  $dir_sqlite3
  expat    $dir_expat    (consumers define XML_STATIC)
  curl     $dir_curl    (Schannel; consumers define CURL_STATICLIB; system libs: $curl_libs)
  zlib     $sysroot (libz-mingw-w64-dev $zlib_version)
  httplib  $dir_cpp_httplib    (header only, for the tests)
CMake (include cmake/windows/deps.cmake):
  -DDORVANE_WINDOWS_DEPS_DIR=$cache
EOF2
