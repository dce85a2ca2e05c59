# The product built for Windows with Debian's mingw-w64 (cmake/toolchain-
# mingw-<arch>.cmake), from the same sources as on Linux. Included by the top
# CMakeLists.txt in place of its find_package calls:
#   - the third-party libraries of scripts/windows-deps.sh (deps.cmake) under
#     the target names the layers link on Linux;
#   - nlohmann/json, header-only, from Debian's nlohmann-json3-dev;
#   - the Windows compile definitions and a fully static link, so that both
#     programs need nothing but Windows' own DLLs.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake)

find_package(Threads REQUIRED)

add_library(SQLite::SQLite3 ALIAS windeps::sqlite3)
add_library(CURL::libcurl ALIAS windeps::curl)
add_library(ZLIB::ZLIB ALIAS windeps::zlib)
add_library(EXPAT::EXPAT ALIAS windeps::expat)

# Debian's header-only package lives in the host's /usr/include, which must
# not be on a cross build's path (glibc's headers are there): a folder of
# our own holds only a link to it.
set(DORVANE_NLOHMANN_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann/json headers (Debian package nlohmann-json3-dev)")
if(NOT EXISTS ${DORVANE_NLOHMANN_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found in ${DORVANE_NLOHMANN_HEADERS}: install nlohmann-json3-dev")
endif()
set(_nlohmann_root ${CMAKE_BINARY_DIR}/third-party/nlohmann-json)
file(MAKE_DIRECTORY ${_nlohmann_root})
file(CREATE_LINK ${DORVANE_NLOHMANN_HEADERS} ${_nlohmann_root}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_nlohmann_root})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# The layers' platform folder: the Windows side, with the system libraries
# it calls.
set(DORVANE_PLATFORM_EXCLUDE "/src/platform/posix/")
set(DORVANE_PLATFORM_LIBS iphlpapi bcrypt advapi32 ws2_32 shell32)

# Windows 7 and later; the W functions throughout.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# mingw-w64 gives 32-bit targets a 32-bit time_t unless asked, which ends in
# 2038; this selects the C runtime's 64-bit time functions.
add_compile_definitions(__MINGW_USE_VC2005_COMPAT=1)
# g++ 12 for 32-bit targets sees overlapping copies in "text" + std::string
# that cannot happen (GCC bug 105329); the warning would only be noise.
add_compile_options(-Wno-restrict)
# One self-contained executable: no mingw runtime DLLs to ship beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
