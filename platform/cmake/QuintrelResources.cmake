# Resource tables for modules: a resource script (.qrc) compiled at build time by Qrc into a
# C++ source whose blob sits in the module's ".qprsrc" section.
#
#   include(${CMAKE_SOURCE_DIR}/platform/cmake/QuintrelResources.cmake)
#   quintrel_resources(<target> <file.qrc> [GETLANGINST])
#   qp_add_resource_library(<Name> SCRIPT <file.qrc> [GETLANGINST])   # a resource-only Name.so
include_guard(GLOBAL)

function(quintrel_resources target script)
  cmake_parse_arguments(ARG "GETLANGINST" "" "" ${ARGN})
  get_filename_component(abs ${script} ABSOLUTE)
  get_filename_component(stem ${script} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_qrc.cpp)
  set(extra)
  if(ARG_GETLANGINST)
    set(extra --getlanginst)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND Qrc ${abs} ${out} ${extra} --depfile ${out}.d
    DEPENDS Qrc ${abs}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${script}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

function(qp_add_resource_library name)
  cmake_parse_arguments(ARG "GETLANGINST" "SCRIPT" "" ${ARGN})
  add_library(${name} SHARED)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE Qplat)
  target_link_options(${name} PRIVATE ${QUINTREL_NO_UNDEFINED})
  if(ARG_GETLANGINST)
    quintrel_resources(${name} ${ARG_SCRIPT} GETLANGINST)
  else()
    quintrel_resources(${name} ${ARG_SCRIPT})
  endif()
endfunction()
