# Checks that the module's own memory primitives were compiled as loops: a
# compiler that recognises the loop as "copy n bytes" emits a call to memcpy
# (or memset, memmove, strlen) instead, and inside memcpy that call never
# returns.
# The object holds no other call, so any call relocation to one of them fails.
#   cmake -DOBJECTS=list -DOBJDUMP=path -P check_freestanding_object.cmake
if(NOT OBJECTS)
  message(FATAL_ERROR "OBJECTS not given")
endif()
if(NOT OBJDUMP)
  set(OBJDUMP objdump)
endif()

set(object)
foreach(candidate IN LISTS OBJECTS)
  if(candidate MATCHES "freestanding\\.cpp\\.(o|obj)$")
    set(object "${candidate}")
  endif()
endforeach()
if(NOT object)
  message(FATAL_ERROR "no object of freestanding.cpp among [${OBJECTS}]")
endif()

execute_process(COMMAND ${OBJDUMP} -dr ${object} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${object}")
endif()
foreach(primitive memcpy memmove memset strlen)
  if(NOT dump MATCHES "<_?${primitive}>:")
    message(FATAL_ERROR "${object} does not define ${primitive}")
  endif()
endforeach()
# ELF objects name the target in an R_386_PC32 or R_386_PLT32 relocation,
# COFF objects in a DISP32 one with a leading underscore.
string(REGEX MATCHALL "(R_386_PC32|R_386_PLT32|DISP32)[ \t]+_?(memcpy|memmove|memset|strlen)[^\n]*" calls "${dump}")
if(calls)
  message(FATAL_ERROR "${object}: the memory primitives call themselves: ${calls}")
endif()
message(STATUS "${object}: memcpy, memmove, memset and strlen are loops")
