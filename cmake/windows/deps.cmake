# The third-party libraries of the Windows build as imported targets, from
# the static mingw-w64 builds of scripts/windows-deps.sh <arch>:
#   windeps::sqlite3  SQLite (threadsafe)
#   windeps::expat    expat (XML_STATIC)
#   windeps::curl     libcurl on Schannel (CURL_STATICLIB, with the Windows
#                     libraries its own configure asked for)
#   windeps::zlib     zlib from Debian's libz-mingw-w64-dev (mingw sysroot)
#   windeps::httplib  cpp-httplib's single header, for the tests' loopback
#                     server (only when the cache holds it)
# Include it after project(), with the mingw toolchain file and
# -DDORVANE_WINDOWS_DEPS_DIR=<cache>/<arch>, the line the script prints.
include_guard(GLOBAL)

set(DORVANE_WINDOWS_DEPS_DIR "${DORVANE_WINDOWS_DEPS_DIR}" CACHE PATH
  "Architecture folder of scripts/windows-deps.sh's cache")
if(NOT DORVANE_WINDOWS_DEPS_DIR)
  message(FATAL_ERROR "Set DORVANE_WINDOWS_DEPS_DIR: run scripts/windows-deps.sh <arch>, it prints the value")
endif()

# A 64-bit library in a 32-bit program links only after a long list of
# errors: say it plainly instead.
get_filename_component(_windeps_arch "${DORVANE_WINDOWS_DEPS_DIR}" NAME)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_windeps_want x86_64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_windeps_want i686)
endif()
if(DEFINED _windeps_want AND NOT _windeps_arch STREQUAL _windeps_want)
  message(FATAL_ERROR "DORVANE_WINDOWS_DEPS_DIR is for ${_windeps_arch}, this build is ${_windeps_want}")
endif()

# <pkg> is a link to the version in use; its stamp is written last, so a
# folder without one is a build that did not finish.
function(_windeps_import name pkg lib)
  file(REAL_PATH "${DORVANE_WINDOWS_DEPS_DIR}/${pkg}" root)
  if(NOT EXISTS "${root}/.complete" OR NOT EXISTS "${root}/lib/${lib}")
    message(FATAL_ERROR "No finished ${pkg} build in ${DORVANE_WINDOWS_DEPS_DIR}: run scripts/windows-deps.sh ${_windeps_arch}")
  endif()
  add_library(windeps::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(windeps::${name} PROPERTIES
    IMPORTED_LOCATION "${root}/lib/${lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${root}/include")
  set(_windeps_root_${name} "${root}" PARENT_SCOPE)
endfunction()

# Static zlib only: the sysroot also holds an import library for zlib1.dll.
find_library(DORVANE_WINDOWS_ZLIB NAMES libz.a REQUIRED)
find_path(DORVANE_WINDOWS_ZLIB_INCLUDE_DIR zlib.h REQUIRED)
add_library(windeps::zlib STATIC IMPORTED GLOBAL)
set_target_properties(windeps::zlib PROPERTIES
  IMPORTED_LOCATION "${DORVANE_WINDOWS_ZLIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${DORVANE_WINDOWS_ZLIB_INCLUDE_DIR}")

_windeps_import(sqlite3 sqlite3 libsqlite3.a)

_windeps_import(expat expat libexpat.a)
set_property(TARGET windeps::expat PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

# curl's system libraries as its build recorded them (Libs.private of
# libcurl.pc), so they follow the configure options.
_windeps_import(curl curl libcurl.a)
file(STRINGS "${_windeps_root_curl}/lib/pkgconfig/libcurl.pc" _windeps_curl_private REGEX "^Libs.private:")
string(REGEX REPLACE "^Libs.private:[ ]*" "" _windeps_curl_private "${_windeps_curl_private}")
separate_arguments(_windeps_curl_private UNIX_COMMAND "${_windeps_curl_private}")
set(_windeps_curl_libs)
foreach(flag IN LISTS _windeps_curl_private)
  if(flag STREQUAL "-lz")
    list(APPEND _windeps_curl_libs windeps::zlib)
  elseif(flag MATCHES "^-l(.+)$")
    list(APPEND _windeps_curl_libs ${CMAKE_MATCH_1})
  endif()
endforeach()
set_target_properties(windeps::curl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "${_windeps_curl_libs}")

# cpp-httplib: header only, compiled by the tests alone; a cache made before
# the script provided it simply has no target.
if(EXISTS "${DORVANE_WINDOWS_DEPS_DIR}/cpp-httplib/.complete")
  file(REAL_PATH "${DORVANE_WINDOWS_DEPS_DIR}/cpp-httplib" _windeps_httplib_root)
  add_library(windeps::httplib INTERFACE IMPORTED GLOBAL)
  set_target_properties(windeps::httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_windeps_httplib_root}/include"
    INTERFACE_LINK_LIBRARIES ws2_32)
endif()
