# Helpers shared by every subsystem.
#
# project_library(NAME DIRS dir... DEPS target...)
#   One static library per subsystem, made of every .cpp file in the given
#   source directories (relative to the repository root).
#
# project_tests(NAME DIRS dir... DEPS target... [THREADED])
#   One GoogleTest binary per subsystem from the .cpp files in the given test
#   directories, registered with CTest. THREADED marks binaries that start
#   threads; those also run under ThreadSanitizer.

set_property(GLOBAL PROPERTY PROJECT_TEST_TARGETS "")
set_property(GLOBAL PROPERTY PROJECT_THREADED_TEST_TARGETS "")

function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(project_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  # A program's entry point lives beside its library as main.cpp.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(stub "${CMAKE_BINARY_DIR}/empty/${name}_empty.cpp")
    file(WRITE "${stub}" "")
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  project_warnings(${name})
endfunction()

function(project_tests name)
  cmake_parse_arguments(ARG "THREADED" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  # The ThreadSanitizer build holds only the binaries that start threads.
  if(SANITIZE STREQUAL "thread" AND NOT ARG_THREADED)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FIXTURES_DIR="${FIXTURES_DIR}"
    SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BINARY_DIR="${CMAKE_BINARY_DIR}")
  project_warnings(${name})
  set(labels "")
  if(ARG_THREADED)
    set(labels threaded)
    set_property(GLOBAL APPEND PROPERTY PROJECT_THREADED_TEST_TARGETS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY PROJECT_TEST_TARGETS ${name})
  include(GoogleTest)
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" DISCOVERY_TIMEOUT 60)
endfunction()

# project_program(NAME MAIN file DEPS target...)
#   A command-line program. Test-only builds leave it out of the default target.
function(project_program name)
  cmake_parse_arguments(ARG "" "MAIN" "DEPS" ${ARGN})
  add_executable(${name} "${CMAKE_SOURCE_DIR}/${ARG_MAIN}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  project_warnings(${name})
  if(TESTS_ONLY)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
