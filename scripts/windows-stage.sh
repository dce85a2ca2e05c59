# Sourced by the Windows packaging scripts (from the repository's top):
# the product's version, and a folder holding what every package ships.
#
#   stage_windows ARCH BUILD_DIR BUILD(0|1) STAGE LEIA_ME_TEMPLATE LABEL
# builds the two programs when BUILD is 1, writes them stripped (their
# imports checked) into STAGE with the administrator's LEIA-ME.txt made from
# the template (@VERSION@ and @ARCH@ filled in).
version=$(sed -n 's/.*kDefaultVersion = "\([^"]*\)".*/\1/p' src/storage/client/client.hpp)
[ -n "$version" ] || { echo "no version in src/storage/client/client.hpp" >&2; exit 1; }

stage_windows() {
  local arch=$1 dir=$2 build=$3 stage=$4 template=$5 label=$6
  local host="$arch-w64-mingw32" exe
  if [ "$build" = 1 ]; then
    ./scripts/windows-build.sh "$arch" "$dir" dorvane dorvane-setup
  fi
  mkdir -p "$stage"
  for exe in dorvane dorvane-setup; do
    [ -f "$dir/$exe.exe" ] || { echo "missing $dir/$exe.exe (run without --no-build)" >&2; return 1; }
    "$host-strip" -o "$stage/$exe.exe" "$dir/$exe.exe"
    ./scripts/windows-imports.sh "$arch" "$stage/$exe.exe"
  done
  # Notepad reads a byte order mark and CR LF line ends on every Windows.
  { printf '\xef\xbb\xbf'
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$label/g" "$template" | sed 's/$/\r/'
  } >"$stage/LEIA-ME.txt"
}
