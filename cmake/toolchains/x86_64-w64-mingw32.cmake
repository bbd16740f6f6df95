# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX thread model) and runs
# the results under wine.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VISTREL_MINGW_TRIPLE x86_64-w64-mingw32)
# The win32 thread model lacks std::recursive_mutex, which OpenCV needs.
set(CMAKE_C_COMPILER ${VISTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VISTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VISTREL_MINGW_TRIPLE}-windres)

# GCC cannot realign the Win64 stack for the AVX code that OpenCV dispatches to, yet
# spills those registers with aligned moves; the assembler makes every such move unaligned.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

set(CMAKE_FIND_ROOT_PATH /usr/${VISTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtimes: the binaries then import only Windows system DLLs, with no
# libstdc++, libgcc or libwinpthread DLL to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# A release DLL ships without its symbol table.
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(VISTREL_WINE NAMES wine)
    if(VISTREL_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${VISTREL_WINE})
    endif()
endif()
