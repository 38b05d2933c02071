# Cross-building Windows DLLs with Debian's mingw-w64 (the POSIX thread model
# flavour). Included by the toolchain files, which set FCS_MINGW_TRIPLET and
# FCS_WINE_LOADER_NAME.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER "${FCS_MINGW_TRIPLET}-gcc-posix")
set(CMAKE_CXX_COMPILER "${FCS_MINGW_TRIPLET}-g++-posix")
set(CMAKE_RC_COMPILER "${FCS_MINGW_TRIPLET}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${FCS_MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own run-time libraries (libgcc, libstdc++, winpthread) are
# linked in, so that every DLL and program imports system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here (the test programs) run under Wine: each build folder
# has a Wine prefix of its own, made at the first run; quiet, and without the
# .NET and HTML engines that a new prefix would otherwise offer to install.
# Debian's `wine` command always takes the 32-bit loader once wine32 is
# installed, so each build names the loader of its own word size (the Wine
# session of tests/windows/wine_session.sh reads it from the cache).
set(FCS_WINE_LOADER "/usr/lib/wine/${FCS_WINE_LOADER_NAME}" CACHE INTERNAL "Wine loader of the test programs")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" "${FCS_WINE_LOADER}")
