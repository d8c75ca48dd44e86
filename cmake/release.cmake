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
  # The shipped programs carry no link time either: lld, unlike GNU ld,
  # does not take it from SOURCE_DATE_EPOCH but from the clock.
  target_link_options(tavelnix-stamp PRIVATE -Wl,--no-insert-timestamp)
  target_link_options(tavelnix-run PRIVATE -Wl,--no-insert-timestamp)
endif()
# The Windows module built by clang carries its debug information as CodeView
# in a PDB beside it (tavelnix.pdb), which Windows debuggers read: the DLL's
# debug record names the file alone, its signature a hash of the contents
# (no time stamp), the sources named from the checkout's root under
# C:\tavelnix, the link's own command line with the .def file taken from the
# build folder. The objects outside the link-time optimisation (the memory
# primitives, the stubs Windows does not use) record their compiler's whole
# command line, build paths included: they go without debug information, their
# functions named in the PDB's publics alone. gcc writes no CodeView lines:
# its DLL keeps a DWARF file split off as on Linux.
set(TVX_PDB OFF)
if(TVX_WINDOWS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(TVX_PDB ON)
  target_compile_options(tavelnix PRIVATE -gcodeview -fdebug-compilation-dir=.)
  set_property(SOURCE ${TVX_MODULE_PRIMITIVES_SOURCE} frame/routine_entries.cpp TARGET_DIRECTORY tavelnix
    APPEND PROPERTY COMPILE_OPTIONS -g0)
  target_link_options(tavelnix PRIVATE -Wl,--pdb=tavelnix.pdb
    -Wl,--Xlink=-pdbaltpath:tavelnix.pdb -Wl,--Xlink=-pdbsourcepath:C:/tavelnix)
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
if(TVX_PDB)
  # The code's frame descriptions, which the link keeps as DWARF, are all
  # the DLL would hold of debug information: the PDB describes the frames.
  add_custom_command(TARGET tavelnix POST_BUILD
    COMMAND ${TVX_OBJCOPY_RUN} --strip-all ${TVX_MODULE_FILE_NAME}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:tavelnix>
    COMMENT "Stripping ${TVX_MODULE_FILE_NAME} (its debug information is in tavelnix.pdb)"
    VERBATIM)
else()
  add_custom_command(TARGET tavelnix POST_BUILD
    COMMAND ${TVX_OBJCOPY_RUN} --only-keep-debug ${TVX_MODULE_FILE_NAME} ${TVX_MODULE_FILE_NAME}.debug
    COMMAND ${TVX_OBJCOPY_RUN} --strip-all --add-gnu-debuglink=${TVX_MODULE_FILE_NAME}.debug ${TVX_MODULE_FILE_NAME}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:tavelnix>
    COMMENT "Moving the module's debug information to ${TVX_MODULE_FILE_NAME}.debug"
    VERBATIM)
endif()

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
if(TVX_PDB)
  install(FILES $<TARGET_FILE_DIR:tavelnix>/tavelnix.pdb DESTINATION . PERMISSIONS ${TVX_DATA_PERMISSIONS})
else()
  install(FILES $<TARGET_FILE:tavelnix>.debug DESTINATION . PERMISSIONS ${TVX_DATA_PERMISSIONS})
endif()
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
  set(TVX_PDB_FILE "")
  if(TVX_PDB)
    set(TVX_PDB_FILE $<TARGET_FILE_DIR:tavelnix>/tavelnix.pdb)
  endif()
  add_test(NAME release_module
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:tavelnix> -DOBJDUMP=${TVX_RELEASE_OBJDUMP}
            -DVERSION=${PROJECT_VERSION} -DPDB=${TVX_PDB_FILE} -P ${CMAKE_SOURCE_DIR}/tests/check_release_module.cmake)
  if(TVX_PDB)
    # What a Windows debugger reads of the shipped pair, read by LLVM's PDB tool.
    find_program(TVX_PDBUTIL NAMES llvm-pdbutil llvm-pdbutil-14 REQUIRED)
    add_test(NAME release_pdb
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:tavelnix> -DPDB=${TVX_PDB_FILE} -DPDBUTIL=${TVX_PDBUTIL}
              -DOBJDUMP=${TVX_RELEASE_OBJDUMP} -DSOURCE=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/tests/check_pdb.cmake)
  endif()
  # INSTALL.md's command lines, from verifying the published archive to
  # running the minimal host in the folder it unpacks to.
  add_test(NAME install_guide
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/install-guide
            -DWINDOWS=${TVX_WINDOWS} -DPDB=${TVX_PDB} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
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
