# Run by CTest (tests/cmake/CMakeLists.txt): a three-line project that
# includes the tree with add_subdirectory configures with the including
# build's settings and its tests off, and builds one small library of it.
# Its unity batches are the including build's own, file for file: the
# batching reads nothing from the outer project's scope (made there, every
# library became one batch, or none).
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(OrvexUser LANGUAGES C CXX)
add_subdirectory([==[${ORVEX_ROOT}]==] orvex)
")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the outer project does not ${what}:\n${output}")
  endif()
endfunction()

run(configure "${CMAKE_COMMAND}" -S "${WORK}" -B "${WORK}/build" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DORVEX_SANITIZE=${SANITIZE}"
    "-DORVEX_UNITY_BUILD=${UNITY}" -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCHMARKS=OFF)
run(build "${CMAKE_COMMAND}" --build "${WORK}/build" -j 2 --target orvex_platform_crypto)

if(NOT UNITY)
  return()
endif()
set(tree "${WORK}/build/orvex")
file(GLOB_RECURSE batches RELATIVE "${tree}" "${tree}/*.cxx")
list(FILTER batches INCLUDE REGEX "/Unity/unity_[0-9]+_cxx\\.cxx$")
if(NOT batches)
  message(FATAL_ERROR "the outer project made no unity batches")
endif()
set(differ "")
foreach(batch IN LISTS batches)
  file(READ "${tree}/${batch}" outer)
  set(own "(none)")
  if(EXISTS "${INCLUDING_BUILD}/${batch}")
    file(READ "${INCLUDING_BUILD}/${batch}" own)
  endif()
  if(NOT outer STREQUAL own)
    list(APPEND differ "${batch}")
  endif()
endforeach()
if(differ)
  list(JOIN differ "\n  " differ)
  message(FATAL_ERROR "unity batches of the outer project that are not the including build's:\n  ${differ}")
endif()
list(LENGTH batches count)
message(STATUS "the outer project configured, built orvex_platform_crypto and made the same ${count} batches")
