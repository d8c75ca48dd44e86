# 32-bit Windows with the MinGW-w64 cross compiler. The posix thread model is
# the one GoogleTest builds with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TVX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TVX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TVX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TVX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Programs carry their runtime with them instead of needing MinGW's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
