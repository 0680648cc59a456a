# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers. The
# -posix variant is the one whose C++ library has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARVEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PARVEX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${PARVEX_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PARVEX_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the target's own folders and from the
# dependency prefixes in PARVEX_WINDOWS_PREFIX (a list; what
# scripts/build-windows-deps prints); programs from the host.
set(PARVEX_WINDOWS_PREFIX "" CACHE STRING "Prefixes of the Windows builds of the dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${PARVEX_MINGW_TRIPLET} ${PARVEX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Large translation units (ICU, RE2 and Highway headers, the tests) pass the
# 32,767 sections a classic COFF object may hold.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
