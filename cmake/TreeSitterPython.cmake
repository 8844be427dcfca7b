# tree-sitter-python grammar: fetched from the npm registry at configure time,
# checked against a known SHA-1, built as a static C library. Nothing of it is
# kept in the source tree.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET GLOBAL tree-sitter)

set(TV_TSPY_VERSION 0.23.6)
set(TV_TSPY_SHA1 807e50c415a761c613614f902432f563e85b51b6)
set(TV_TSPY_DIR ${CMAKE_BINARY_DIR}/_deps/tree-sitter-python)
set(TV_TSPY_TARBALL ${TV_TSPY_DIR}/tree-sitter-python-${TV_TSPY_VERSION}.tgz)
set(TV_TSPY_SRC ${TV_TSPY_DIR}/package)

if(NOT EXISTS ${TV_TSPY_TARBALL})
  find_program(TV_NPM npm REQUIRED)
  file(MAKE_DIRECTORY ${TV_TSPY_DIR})
  message(STATUS "Fetching tree-sitter-python ${TV_TSPY_VERSION} with npm pack")
  execute_process(
    COMMAND ${TV_NPM} pack tree-sitter-python@${TV_TSPY_VERSION} --silent
    WORKING_DIRECTORY ${TV_TSPY_DIR}
    RESULT_VARIABLE tv_npm_rc
    OUTPUT_QUIET)
  if(NOT tv_npm_rc EQUAL 0 OR NOT EXISTS ${TV_TSPY_TARBALL})
    file(REMOVE ${TV_TSPY_TARBALL})
    message(FATAL_ERROR "npm pack tree-sitter-python@${TV_TSPY_VERSION} failed (${tv_npm_rc})")
  endif()
endif()

file(SHA1 ${TV_TSPY_TARBALL} tv_tspy_sha1)
if(NOT tv_tspy_sha1 STREQUAL TV_TSPY_SHA1)
  message(FATAL_ERROR "tree-sitter-python tarball SHA-1 is ${tv_tspy_sha1}, expected ${TV_TSPY_SHA1}")
endif()

if(NOT EXISTS ${TV_TSPY_SRC}/src/parser.c OR ${TV_TSPY_TARBALL} IS_NEWER_THAN ${TV_TSPY_SRC}/src/parser.c)
  file(REMOVE_RECURSE ${TV_TSPY_SRC})
  file(ARCHIVE_EXTRACT INPUT ${TV_TSPY_TARBALL} DESTINATION ${TV_TSPY_DIR})
endif()

if(NOT TARGET tree_sitter_python)
  add_library(tree_sitter_python STATIC ${TV_TSPY_SRC}/src/parser.c ${TV_TSPY_SRC}/src/scanner.c)
  set_target_properties(tree_sitter_python PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
  # Third-party code: its own headers, no warnings of ours.
  target_include_directories(tree_sitter_python PRIVATE ${TV_TSPY_SRC}/src)
  # Optimised in every build type (Debug and sanitizer builds included): the
  # generated parser is large and only ever debugged upstream.
  target_compile_options(tree_sitter_python PRIVATE -w -O2)
endif()
