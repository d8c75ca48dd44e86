# What a release build adds to the module: no build folder in the binary, a
# stripped module with its debug information in a file beside it, the DLL's
# hardening flags and no time stamp, and the packages. Included after every
# target is defined.
set(TVX_RELEASE_PREFIX_MAP -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
target_compile_options(tavelnix_core PRIVATE ${TVX_RELEASE_PREFIX_MAP})
target_compile_options(tavelnix PRIVATE ${TVX_RELEASE_PREFIX_MAP})
# The link-time optimisation writes debug information at the link as well.
target_link_options(tavelnix PRIVATE ${TVX_RELEASE_PREFIX_MAP})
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

# What an operator receives: the module and its debug file, the two tools
# built for the platform (the runner carries the stand-in host), the examples
# with their expected outputs, the operator's guide, the changelog, the
# licence, the pages for operators and host-program authors, and the headers.
# Design notes, coverage and benchmark data stay in the repository. Every
# file and folder gets its mode here, never from the caller's umask.
set(TVX_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(TVX_PROGRAM_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TVX_PROGRAM_PERMISSIONS})
install(FILES $<TARGET_FILE:tavelnix> DESTINATION . PERMISSIONS ${TVX_PROGRAM_PERMISSIONS})
install(FILES $<TARGET_FILE:tavelnix>.debug DESTINATION . PERMISSIONS ${TVX_DATA_PERMISSIONS})
install(TARGETS tavelnix-stamp tavelnix-run RUNTIME DESTINATION . PERMISSIONS ${TVX_PROGRAM_PERMISSIONS})
# The guide's commands name the archives of this build: the repository's
# guide names the project's version, the shipped one this build's name.
file(READ ${CMAKE_SOURCE_DIR}/INSTALL.md tvx_guide)
string(FIND "${tvx_guide}" "tavelnix-${PROJECT_VERSION}-" tvx_guide_names_version)
if(tvx_guide_names_version EQUAL -1)
  message(FATAL_ERROR "INSTALL.md does not name the archives of ${PROJECT_VERSION} (tavelnix-${PROJECT_VERSION}-...)")
endif()
string(REPLACE "tavelnix-${PROJECT_VERSION}-" "tavelnix-${TVX_PACKAGE_VERSION}-" tvx_guide "${tvx_guide}")
file(WRITE ${CMAKE_BINARY_DIR}/shipped/INSTALL.md "${tvx_guide}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/INSTALL.md)
install(FILES ${CMAKE_BINARY_DIR}/shipped/INSTALL.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION . PERMISSIONS ${TVX_DATA_PERMISSIONS})
# The release key's public half, once the project has one (README.md
# publishes it too); its secret half is never in the repository.
if(EXISTS ${CMAKE_SOURCE_DIR}/tavelnix.pub)
  install(FILES ${CMAKE_SOURCE_DIR}/tavelnix.pub DESTINATION . PERMISSIONS ${TVX_DATA_PERMISSIONS})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/routines.md ${CMAKE_SOURCE_DIR}/docs/call-scripts.md
              ${CMAKE_SOURCE_DIR}/docs/run.schema.json ${CMAKE_SOURCE_DIR}/docs/interface.md
        DESTINATION docs PERMISSIONS ${TVX_DATA_PERMISSIONS})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION examples
        FILE_PERMISSIONS ${TVX_DATA_PERMISSIONS} DIRECTORY_PERMISSIONS ${TVX_PROGRAM_PERMISSIONS})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/tavelnix DESTINATION include
        FILE_PERMISSIONS ${TVX_DATA_PERMISSIONS} DIRECTORY_PERMISSIONS ${TVX_PROGRAM_PERMISSIONS})

if(TVX_WINDOWS)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavelnix-${TVX_PACKAGE_VERSION}-windows-x86)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME tavelnix-${TVX_PACKAGE_VERSION}-linux-i386)
endif()
set(CPACK_PACKAGE_NAME tavelnix)
set(CPACK_PACKAGE_VERSION ${TVX_PACKAGE_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
# The archives' file times come from SOURCE_DATE_EPOCH in cpack's environment
# and the zip's DOS times from its time zone (./release sets both, and the
# umask and locale); the checksum file beside them is ./release's. The tar
# holds no entry for its top folder, only the files and folders inside it.
include(CPack)

if(TVX_TESTS)
  find_program(TVX_RELEASE_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump REQUIRED)
  add_test(NAME release_module
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:tavelnix> -DOBJDUMP=${TVX_RELEASE_OBJDUMP}
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/tests/check_release_module.cmake)
  # INSTALL.md's command lines, from verifying the published archive to
  # running the minimal host in the folder it unpacks to.
  add_test(NAME install_guide
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/install-guide
            -DWINDOWS=${TVX_WINDOWS} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DVERSION=${TVX_PACKAGE_VERSION} -DSIGN_CHECKSUMS=${CMAKE_SOURCE_DIR}/tools/sign-checksums
            -P ${CMAKE_SOURCE_DIR}/tests/check_install_guide.cmake)
  if(TVX_WINDOWS)
    add_test(NAME release_signing
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:tavelnix> -DSIGN=${CMAKE_SOURCE_DIR}/tools/sign-module
              -DSTAMP=$<TARGET_FILE:tavelnix-stamp> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
              -DOBJDUMP=${TVX_RELEASE_OBJDUMP} -DWORK=${CMAKE_BINARY_DIR}/signing
              -P ${CMAKE_SOURCE_DIR}/tests/check_signing.cmake)
  endif()
endif()
