# Windows x86-64 with mingw-w64: the 64-bit Kestrik.dll and programs.
set(PRNCTRL_MINGW_TARGET x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
