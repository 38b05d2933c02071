# 64-bit Windows DLLs and test programs, run under Wine on this machine.
set(FCS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FCS_WINE_LOADER_NAME wine64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
