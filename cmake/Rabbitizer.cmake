# The R5900 decoder library, compiled from the pinned source that
# scripts/setup.sh fetches and verifies.
set(RABBITIZER_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/rabbitizer-1.16.2"
    CACHE PATH "Unpacked rabbitizer source distribution")
if(NOT EXISTS "${RABBITIZER_SOURCE_DIR}/include/rabbitizer.h")
  message(FATAL_ERROR "rabbitizer sources not found in ${RABBITIZER_SOURCE_DIR}; run scripts/setup.sh")
endif()
file(GLOB_RECURSE RABBITIZER_SOURCES CONFIGURE_DEPENDS "${RABBITIZER_SOURCE_DIR}/src/*.c")
add_library(rabbitizer STATIC ${RABBITIZER_SOURCES})
target_include_directories(rabbitizer SYSTEM PUBLIC "${RABBITIZER_SOURCE_DIR}/include")
target_include_directories(rabbitizer PRIVATE "${RABBITIZER_SOURCE_DIR}/tables")
target_compile_options(rabbitizer PRIVATE -w)
set_target_properties(rabbitizer PROPERTIES POSITION_INDEPENDENT_CODE ON)
