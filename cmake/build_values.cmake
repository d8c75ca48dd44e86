# Every value that identifies a build, written into frame/build_values.h in
# the build tree. The version numbers come from project(); the dates and times
# from one moment: SOURCE_DATE_EPOCH in a release build (taken from the last
# commit when the environment does not set it), a fixed moment otherwise, so
# development builds of the same sources always carry the same records.
set(TVX_DEVELOPMENT_EPOCH 1797930000)  # 2026-12-22 09:00:00 UTC

if(TVX_RELEASE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(TVX_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  else()
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE TVX_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "release build: set SOURCE_DATE_EPOCH (no git history to take it from)")
    endif()
  endif()
else()
  set(TVX_EPOCH ${TVX_DEVELOPMENT_EPOCH})
endif()
if(NOT TVX_EPOCH MATCHES "^[0-9]+$" OR TVX_EPOCH GREATER 4294967295)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a count of seconds that fits 32 bits: '${TVX_EPOCH}'")
endif()

# The records' fixed widths leave one digit for the major version and the
# maintenance level (the patch number), two for the minor version.
if(PROJECT_VERSION_MAJOR GREATER 9 OR PROJECT_VERSION_MINOR GREATER 99 OR PROJECT_VERSION_PATCH GREATER 9)
  message(FATAL_ERROR "version ${PROJECT_VERSION} does not fit the build record's fields")
endif()

# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set: point it at the
# chosen moment for the calls below, then restore what the caller had.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(tvx_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${TVX_EPOCH})
string(TIMESTAMP TVX_DATE_YEAR "%Y" UTC)
string(TIMESTAMP TVX_DATE_MONTH "%m" UTC)
string(TIMESTAMP TVX_DATE_DAY "%d" UTC)
string(TIMESTAMP TVX_DATE_MONTH_NAME "%b" UTC)
string(TIMESTAMP TVX_DATE_TIME_TEXT "%a %b %d %H:%M:%S UTC %Y" UTC)
if(DEFINED tvx_saved_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${tvx_saved_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

string(LENGTH "${PROJECT_VERSION_MINOR}" minor_length)
set(minor2 "${PROJECT_VERSION_MINOR}")
if(minor_length EQUAL 1)
  set(minor2 "0${PROJECT_VERSION_MINOR}")
endif()
set(TVX_SHORT_RELEASE "${PROJECT_VERSION_MAJOR}.${minor2}")
set(TVX_FULL_RELEASE "${TVX_SHORT_RELEASE}M${PROJECT_VERSION_PATCH}P${TVX_DATE_MONTH}${TVX_DATE_DAY}-${TVX_DATE_YEAR}")
set(TVX_BUILD_DATE "${TVX_DATE_MONTH_NAME} ${TVX_DATE_DAY} ${TVX_DATE_YEAR}")
set(TVX_RELEASE_WITH_DATE "${TVX_SHORT_RELEASE}M${PROJECT_VERSION_PATCH}P ${TVX_DATE_MONTH}/${TVX_DATE_DAY}/${TVX_DATE_YEAR}")
set(TVX_BUILD_ID19 "TVX-${TVX_DATE_YEAR}-${TVX_DATE_MONTH}-${TVX_DATE_DAY}-0001")
set(TVX_BUILD_TIME_TEXT "${TVX_DATE_TIME_TEXT}")
set(TVX_BUILD_NUMBER_A ${PROJECT_VERSION_MAJOR})
set(TVX_BUILD_NUMBER_B "${TVX_DATE_YEAR}${TVX_DATE_MONTH}${TVX_DATE_DAY}")
set(TVX_LEGAL_NOTICE "tavelnix routine module. Licensed under the Apache License 2.0.")

set(TVX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/frame/build_values.h.in ${TVX_GENERATED_DIR}/frame/build_values.h @ONLY)

# The build's name in the tools' --version and the archives' names
# (cmake/package_version.cmake). TVX_FINAL is the publishing step's: a
# final build is only configured where the step's checks pass, so the plain
# version names nothing but a committed release.
set(TVX_COMMIT "" CACHE STRING "The commit the sources were taken from, as --version shows it")
option(TVX_FINAL "The publishing build: the plain version in the tools and the archives' names" OFF)
if(TVX_FINAL)
  if(NOT TVX_RELEASE)
    message(FATAL_ERROR "TVX_FINAL is for the release builds of ./release --final")
  endif()
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/tools/check-final ${PROJECT_VERSION} "${TVX_COMMIT}"
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a final build of ${PROJECT_VERSION} is refused:\n${err}")
  endif()
endif()
# A release build configured without ./release names its commit as
# ./release would.
if(TVX_RELEASE AND TVX_COMMIT STREQUAL "")
  execute_process(COMMAND git rev-parse --short=12 HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE tvx_head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0)
    execute_process(COMMAND git status --porcelain WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE tvx_changes ERROR_QUIET)
    if(NOT tvx_changes STREQUAL "")
      string(APPEND tvx_head .dirty)
    endif()
    set(TVX_COMMIT ${tvx_head})
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/package_version.cmake)
tvx_package_version(TVX_PACKAGE_VERSION "${PROJECT_VERSION}" "${TVX_COMMIT}" "${TVX_FINAL}")
