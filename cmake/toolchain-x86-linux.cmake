# Native 32-bit x86 Linux with the multilib gcc.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/x86-linux-common.cmake)
