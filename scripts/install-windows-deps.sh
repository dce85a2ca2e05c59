#!/usr/bin/env bash
# Installs the Debian packages of the Windows stage only: the mingw-w64 cross
# compilers (the -posix variants, whose runtime has std::thread) and wine64
# to run the x86_64 tests; attr to read the attributes wine keeps, zip for
# the packages, wixl and msitools (msiinfo, msibuild) for the installers.
# Idempotent: prints nothing when all are there.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 attr zip unzip wixl msitools
