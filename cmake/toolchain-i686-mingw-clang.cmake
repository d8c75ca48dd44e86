# 32-bit Windows with clang and lld, on the MinGW-w64 headers, C run-time and
# gcc's libraries (the posix thread model, the one GoogleTest builds with).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TVX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${TVX_MINGW})
set(CMAKE_CXX_COMPILER_TARGET ${TVX_MINGW})
set(CMAKE_RC_COMPILER ${TVX_MINGW}-windres)
# The MinGW-w64 tree as the system root: without it clang reads the build
# machine's own /usr/include as well, and glibc's headers change what
# libstdc++'s headers ask of the C library.
set(CMAKE_SYSROOT /usr/${TVX_MINGW})
set(CMAKE_FIND_ROOT_PATH /usr/${TVX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# clang finds neither gcc's C++ headers nor its libraries in Debian's
# folder for the posix thread model: named here.
file(GLOB TVX_MINGW_GCC_DIRS /usr/lib/gcc/${TVX_MINGW}/*-posix)
list(SORT TVX_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET TVX_MINGW_GCC_DIRS 0 TVX_MINGW_GCC_DIR)
set(TVX_MINGW_CXX_INCLUDE ${TVX_MINGW_GCC_DIR}/include/c++)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${TVX_MINGW_CXX_INCLUDE} -isystem ${TVX_MINGW_CXX_INCLUDE}/${TVX_MINGW} -isystem ${TVX_MINGW_CXX_INCLUDE}/backward")
# -B takes gcc's crtbegin.o and crtend.o before the MinGW-w64 run-time's:
# only gcc's register the unwind tables, without which every throw ends
# the program.
set(TVX_MINGW_LINK "-fuse-ld=lld -B${TVX_MINGW_GCC_DIR} -L${TVX_MINGW_GCC_DIR}")
# lld links; programs carry their runtime with them instead of needing
# MinGW's DLLs.
# gcc's driver adds winpthreads for the posix thread model, clang's does not
# (lld finds an archive's members wherever on the line it stands).
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TVX_MINGW_LINK} -static-libgcc -static-libstdc++ -static -lpthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TVX_MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TVX_MINGW_LINK}")
# The binary checks read binutils' output format.
set(CMAKE_OBJDUMP /usr/bin/${TVX_MINGW}-objdump CACHE FILEPATH "")
