# Windows x86 (32-bit) with mingw-w64: the Kestrik.dll and programs for 32-bit hosts.
set(PRNCTRL_MINGW_TARGET i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
