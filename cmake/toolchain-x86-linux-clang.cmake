# Native 32-bit x86 Linux with clang, on gcc's multilib C and C++ libraries.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/x86-linux-common.cmake)
