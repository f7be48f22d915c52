# Helpers shared by every component.

# quintrel_library(Name SOURCES ... [LIBS ...]): a deliverable library built as build/bin/<Name>.so.
function(quintrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE Qplat ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_link_options(${name} PRIVATE ${QUINTREL_NO_UNDEFINED})
  # Without GNU unique symbols a freed library really unloads, so the next load starts fresh.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

# quintrel_program(Name SOURCES ... [LIBS ...]): a deliverable program built as build/bin/<Name>.
function(quintrel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qplat ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
endfunction()

# quintrel_test(name SOURCES ... [LIBS ...] [LABELS ...]): a GoogleTest binary whose tests are
# registered with CTest at test time. Tests find the built deliverables through
# QUINTREL_BIN_DIR and get their own machine root from qp::test::Machine; LABELS select them
# with ctest -L.
function(quintrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;INCLUDES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${QUINTREL_BIN_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS ${ARG_LABELS})
  endif()
  # The discovered tests get their properties as one flat list, which would split a list-valued
  # ENVIRONMENT: each variable is set through its own ENVIRONMENT_MODIFICATION entry instead.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${labels}
               ENVIRONMENT_MODIFICATION "QUINTREL_BIN_DIR=set:${QUINTREL_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "QUINTREL_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "QUINTREL_UI=set:headless")
endfunction()

# quintrel_fuzz(name SOURCES ... [LIBS ...]): a libFuzzer target fuzz_<name>, built only
# with -DQUINTREL_FUZZ=ON under clang; scripts/fuzz.sh runs each for a bounded time.
# The source defines LLVMFuzzerTestOneInput.
function(quintrel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT QUINTREL_FUZZ)
    return()
  endif()
  foreach(source IN LISTS ARG_SOURCES)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    if(NOT EXISTS ${source})
      message(WARNING "fuzz_${name}: ${source} is missing; target left out")
      return()
    endif()
  endforeach()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                                                BUILD_RPATH "${QUINTREL_BIN_DIR}")
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_include_directories(fuzz_${name} PRIVATE ${ARG_INCLUDES})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order,
# so that a family of deliverables grows by a folder without editing its parent.
macro(quintrel_add_child_folders)
  file(GLOB _quintrel_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _quintrel_children)
  foreach(_quintrel_child IN LISTS _quintrel_children)
    get_filename_component(_quintrel_folder ${_quintrel_child} DIRECTORY)
    add_subdirectory(${_quintrel_folder})
  endforeach()
endmacro()
