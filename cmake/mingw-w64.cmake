# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads), run
# under Wine. The runtime is linked statically: the programs need no DLLs
# beside them. Packages are looked up only in the mingw sysroot and in the
# staging root SORVANE_STAGE (Debian's JSON headers and a mingw build of
# GoogleTest): the build machine's own headers and libraries never reach the
# cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

if(NOT SORVANE_STAGE)
  set(SORVANE_STAGE "${CMAKE_BINARY_DIR}/../stage")
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVANE_STAGE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${SORVANE_STAGE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through wine64, headless, in a prefix of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
