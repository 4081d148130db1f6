# Windows with mingw-w64 (posix threads, for std::thread), for the target named by
# PRNCTRL_MINGW_TARGET (x86_64 or i686); included by the toolchain file of each target. Programs
# built for the target run under the Wine loader of its bitness.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PRNCTRL_MINGW_TARGET})
set(prnctrl_mingw_triple ${PRNCTRL_MINGW_TARGET}-w64-mingw32)
set(CMAKE_C_COMPILER ${prnctrl_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${prnctrl_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${prnctrl_mingw_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${prnctrl_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(PRNCTRL_MINGW_TARGET STREQUAL "i686")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
