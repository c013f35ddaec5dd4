# Cross-compiling for 64-bit Windows with Debian's mingw-w64 GCC. The posix-thread flavour of the
# compiler is the one whose library has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVANE_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_HOST}-windres)

# Look for libraries and headers only in the cross environment, never in the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libstdc++/libgcc/winpthread DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
