# What a release build adds to the module: no build folder in the binary, a
# stripped module with its debug information in a file beside it, the DLL's
# hardening flags and no time stamp, and the packages. Included after every
# target is defined.
set(TVX_RELEASE_PREFIX_MAP -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
target_compile_options(tavelnix_core PRIVATE ${TVX_RELEASE_PREFIX_MAP})
target_compile_options(tavelnix PRIVATE ${TVX_RELEASE_PREFIX_MAP})
if(TVX_WINDOWS)
  target_link_options(tavelnix PRIVATE -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)
endif()

find_program(TVX_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
set(TVX_MODULE_FILE_NAME tavelnix${CMAKE_SHARED_LIBRARY_SUFFIX})
if(TVX_WINDOWS)
  set(TVX_MODULE_FILE_NAME tavelnix.dll)
endif()
# Run in the module's folder so the debug link names the file alone. objcopy
# writes a new PE header with the time from SOURCE_DATE_EPOCH, else the
# current time: 0 keeps the header as the linker left it, without a time.
set(TVX_OBJCOPY_RUN ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${TVX_OBJCOPY})
add_custom_command(TARGET tavelnix POST_BUILD
  COMMAND ${TVX_OBJCOPY_RUN} --only-keep-debug ${TVX_MODULE_FILE_NAME} ${TVX_MODULE_FILE_NAME}.debug
  COMMAND ${TVX_OBJCOPY_RUN} --strip-all --add-gnu-debuglink=${TVX_MODULE_FILE_NAME}.debug ${TVX_MODULE_FILE_NAME}
  WORKING_DIRECTORY $<TARGET_FILE_DIR:tavelnix>
  COMMENT "Moving the module's debug information to ${TVX_MODULE_FILE_NAME}.debug"
  VERBATIM)

install(FILES $<TARGET_FILE:tavelnix> $<TARGET_FILE:tavelnix>.debug DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/tavelnix DESTINATION include)

if(TVX_WINDOWS)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavelnix-${PROJECT_VERSION}-windows-x86)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME tavelnix-${PROJECT_VERSION}-linux-i386)
endif()
set(CPACK_PACKAGE_NAME tavelnix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
# The archives' file times come from SOURCE_DATE_EPOCH in cpack's environment
# (./release sets it); the checksum file beside them is ./release's.
include(CPack)

if(TVX_TESTS)
  find_program(TVX_RELEASE_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump REQUIRED)
  add_test(NAME release_module
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:tavelnix> -DOBJDUMP=${TVX_RELEASE_OBJDUMP}
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/tests/check_release_module.cmake)
  if(TVX_WINDOWS)
    add_test(NAME release_signing
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:tavelnix> -DSIGN=${CMAKE_SOURCE_DIR}/tools/sign-module
              -DSTAMP=$<TARGET_FILE:tavelnix-stamp> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
              -DOBJDUMP=${TVX_RELEASE_OBJDUMP} -DWORK=${CMAKE_BINARY_DIR}/signing
              -P ${CMAKE_SOURCE_DIR}/tests/check_signing.cmake)
  endif()
endif()
