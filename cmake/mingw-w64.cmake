# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix-threads flavour (the win32
# flavour has no std::thread or std::mutex).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DPV_MINGW_DEPS=<prefix of the libraries built for mingw>
#
# scripts/build-windows.sh does all of it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PV_MINGW_TRIPLE}-windres)

# Libraries that Debian ships only for Linux are built for mingw into one prefix of our own.
set(PV_MINGW_DEPS "" CACHE PATH "Prefix of the libraries built for mingw")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PV_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${PV_MINGW_TRIPLE} ${PV_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file that runs on a clean Windows: the C++ runtime, libgcc and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# At -O0, g++ 12 emits std::type_info::operator== out of line, and the static libstdc++ defines it
# too: the link fails on the duplicate, which is the same function.
set(CMAKE_EXE_LINKER_FLAGS_DEBUG_INIT "-Wl,--allow-multiple-definition")
