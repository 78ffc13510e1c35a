# Toolchain for the 64-bit Windows build: mingw-w64 with the POSIX thread model (the win32 model
# has no std::thread, std::mutex or std::future), libraries only from the prefix that
# scripts/build-windows-deps makes, everything linked statically, programs run under wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DKESTRUNE_WINDOWS_PREFIX="$(scripts/build-windows-deps)" ...
set(CMAKE_SYSTEM_NAME Windows)
get_filename_component(kestrune_windows_scripts "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows" ABSOLUTE)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kestrune_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kestrune_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kestrune_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kestrune_mingw}-windres)

if(NOT KESTRUNE_WINDOWS_PREFIX AND DEFINED ENV{KESTRUNE_WINDOWS_PREFIX})
  set(KESTRUNE_WINDOWS_PREFIX "$ENV{KESTRUNE_WINDOWS_PREFIX}")
endif()
if(NOT KESTRUNE_WINDOWS_PREFIX OR NOT IS_DIRECTORY "${KESTRUNE_WINDOWS_PREFIX}/lib")
  message(FATAL_ERROR "KESTRUNE_WINDOWS_PREFIX must name the folder printed by "
                      "scripts/build-windows-deps (got '${KESTRUNE_WINDOWS_PREFIX}')")
endif()
set(KESTRUNE_WINDOWS_PREFIX "${KESTRUNE_WINDOWS_PREFIX}" CACHE PATH
    "Windows libraries built by scripts/build-windows-deps")
# try_compile reads this file again in a fresh CMake that has neither our cache nor our variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRUNE_WINDOWS_PREFIX)

# Headers, libraries and packages come from the prefix and mingw's own sysroot, programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH "${KESTRUNE_WINDOWS_PREFIX}" /usr/${kestrune_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules ignores Libs.private, so the wrapper always answers for static linking and
# sees no .pc file but the prefix's. It reads the prefix from the environment.
set(ENV{KESTRUNE_WINDOWS_PREFIX} "${KESTRUNE_WINDOWS_PREFIX}")
set(PKG_CONFIG_EXECUTABLE "${kestrune_windows_scripts}/mingw-pkg-config"
    CACHE FILEPATH "pkg-config for the Windows prefix")

# Without -static a program exits at once under wine and on a user's machine for want of
# libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Test programs and try_run run under wine, in a prefix of this build folder (booted beforehand
# by scripts/windows/wine-session; the wrapper also works without it, only slower).
set(KESTRUNE_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "Wine prefix that runs this build's Windows programs")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${kestrune_windows_scripts}/wine-run;${KESTRUNE_WINEPREFIX}")
