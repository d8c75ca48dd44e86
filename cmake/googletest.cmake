# GoogleTest for the test programs: an installed build for this target where
# there is one, otherwise its source tree built here with the project's flags
# (Debian ships the sources; its libraries are amd64 only).
find_package(GTest CONFIG QUIET)
if(GTest_FOUND)
  message(STATUS "GoogleTest: installed ${GTest_DIR}")
  return()
endif()

find_path(TVX_GTEST_SOURCE_DIR
  NAMES googletest/CMakeLists.txt
  PATHS /usr/src /usr/local/src
  PATH_SUFFIXES googletest
  NO_CMAKE_FIND_ROOT_PATH
  DOC "GoogleTest source tree, built when no installed GoogleTest fits this target")
if(NOT EXISTS "${TVX_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest not found (TVX_GTEST_SOURCE_DIR: ${TVX_GTEST_SOURCE_DIR}): install "
                      "it, or set TVX_GTEST_SOURCE_DIR to its source tree, or configure with -DTVX_TESTS=OFF")
endif()
message(STATUS "GoogleTest: built from ${TVX_GTEST_SOURCE_DIR}")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${TVX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
