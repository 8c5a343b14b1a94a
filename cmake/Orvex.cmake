# Build rules shared by every module: compiler flags, and the helpers
# orvex_add_library / orvex_add_executable / orvex_add_test /
# orvex_add_benchmark / orvex_add_fuzzer that all modules use alike.

set(ORVEX_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
cmake_path(NORMAL_PATH ORVEX_ROOT)

# ---- compiler set-up -------------------------------------------------------

# ccache unless the configuration names a launcher of its own. ccache caches
# compilations that use a precompiled header only with this sloppiness, so it
# runs through a small wrapper that sets it. Depend mode: a miss compiles at
# once, without a preprocessor run of its own to hash (the compiler's
# dependency list serves instead); a fresh build costs a few percent less.
# Paths are rewritten relative to the checkout and the build folder is left
# out of the hash, so checkouts in different folders share the cache.
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ORVEX_CCACHE ccache)
  if(ORVEX_CCACHE)
    set(_orvex_ccache_wrapper "${PROJECT_BINARY_DIR}/orvex-ccache")
    file(CONFIGURE OUTPUT "${_orvex_ccache_wrapper}" @ONLY CONTENT [=[#!/bin/sh
CCACHE_BASEDIR="${CCACHE_BASEDIR:-@ORVEX_ROOT@}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}" CCACHE_DEPEND="${CCACHE_DEPEND:-1}" CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros" exec "@ORVEX_CCACHE@" "$@"
]=])
    file(CHMOD "${_orvex_ccache_wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${_orvex_ccache_wrapper}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${_orvex_ccache_wrapper}")
  endif()
endif()

# mold, on one thread: a sanitized test program links in about a third of the
# CPU time of the default linker (more threads cost more CPU time, and the
# build links many programs at once anyway). No fork, so that the whole link
# is the build's and counts in its time.
find_program(ORVEX_MOLD mold)
if(ORVEX_MOLD AND NOT ORVEX_BUILD_FUZZERS)
  add_link_options(-fuse-ld=mold LINKER:--threads=1,--no-fork)
endif()
# A program records only the shared libraries it calls: one that reaches no
# movie code does not load libavformat's hundred-odd libraries at every start
# (a sanitized test process then starts in a fifth of the time).
add_link_options(LINKER:--as-needed)

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
# -g1: line tables and function names (sanitizer reports and backtraces keep
# every frame, inlined ones too) at a fraction of -g's cost; configure with
# -DORVEX_TEST_BUILD_FLAGS="-Og -g" to debug with local variables. The
# AddressSanitizer build compiles at -Og rather than -O1: the same checks, its
# batches' code generation (most of their CPU time) a seventh to a fifth
# cheaper, its test runs no dearer (the whole test preset, same commit: 12%
# less CPU time for build and runs). The ThreadSanitizer build keeps -O1:
# at -Og its runs cost a tenth more, taking back most of what its build saves.
if(ORVEX_SANITIZE_THREAD)
  set(_orvex_test_build_default "-O1 -g1")
else()
  set(_orvex_test_build_default "-Og -g1")
endif()
set(ORVEX_TEST_BUILD_FLAGS "${_orvex_test_build_default}" CACHE STRING "Optimisation and debug flags of the Test build type")
# A build folder configured with the former default takes the new one.
if(NOT ORVEX_SANITIZE_THREAD AND ORVEX_TEST_BUILD_FLAGS STREQUAL "-O1 -g1")
  set_property(CACHE ORVEX_TEST_BUILD_FLAGS PROPERTY VALUE "-Og -g1")
endif()
# Code whose speed decides what a test sees keeps -O1 in the Test build type:
# the tracking kit's detectors and trackers keep time budgets on threads of
# their own, and its pixel kernels dominate the tracking tests' time (with
# them at -Og the demo app's card flickered lost and found again in 2 runs of 5).
set(ORVEX_TIMED_CODE_OPTIONS "")
if(CMAKE_BUILD_TYPE STREQUAL "Test")
  set(ORVEX_TIMED_CODE_OPTIONS -O1)
endif()
set(CMAKE_CXX_FLAGS_TEST "${ORVEX_TEST_BUILD_FLAGS}")
set(CMAKE_C_FLAGS_TEST "${ORVEX_TEST_BUILD_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_TEST "")
set(CMAKE_SHARED_LINKER_FLAGS_TEST "")
# The sanitized builds' batches grow GCC's collected heap to 0.5-1 GB, and it
# collects first at 128 MB, then at each doubling, marking everything live each
# time. Collecting first at 512 MB costs the largest batches 5-9% less CPU time
# (the sanitized serialization and graphics-device batches, code under test and
# test code alike) and the small ones nothing, for a larger peak (a 550 MB
# batch peaks at 940 MB). The generated code is the same; the -O2 release
# batches, smaller, gain nothing from it.
if(CMAKE_BUILD_TYPE STREQUAL "Test" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=524288)
endif()

# Warnings that catch real faults; -Werror keeps the tree warning-clean. GCC's
# flow-based warnings give false alarms under the sanitizers, so they only warn.
set(ORVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVEX_WARNINGS -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow
       -Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overread
       -Wno-error=free-nonheap-object -Wno-error=dangling-pointer)
endif()

# No -ffast-math anywhere: infinities and NaNs from unguarded divisions are results.
# No contraction into fused multiply-adds either: the vector kernels multiply and
# add separately, and scalar code must give the same bits on every processor.
set(ORVEX_COMMON_FLAGS -fno-strict-aliasing -ffp-contract=off)
# Paths below the checkout are written relative to it (__FILE__, debug
# information): the compiler cache's depend mode hands the compiler the
# absolute paths, so without the map an object shared with a checkout in
# another folder would name that checkout's files. The compile's folder (the
# top build folder, where Ninja runs every compile, the including project's
# when the tree is a subdirectory of another; the base of the debug
# information's relative paths) becomes the checkout itself, ".", so
# symbolizers and debuggers started in the checkout find every file; the
# build folder's own files (unity batches, generated sources) keep their path
# below the checkout. The last map that matches wins (GCC; clang takes the
# longest). GCC 12 maps neither the locations of UndefinedBehaviorSanitizer's
# reports nor AddressSanitizer's descriptions of globals: those keep the path
# the object was compiled in.
string(REGEX REPLACE "/$" "" _orvex_root_no_slash "${ORVEX_ROOT}")
file(RELATIVE_PATH _orvex_build_below_root "${_orvex_root_no_slash}" "${CMAKE_BINARY_DIR}")
add_compile_options("-ffile-prefix-map=${_orvex_root_no_slash}/="
                    "-fdebug-prefix-map=${CMAKE_BINARY_DIR}=."
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=${_orvex_build_below_root}/")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # 16-byte compare-and-swap for the lock-free 128-bit pairs.
  list(APPEND ORVEX_COMMON_FLAGS -mcx16)
endif()

if(ORVEX_SANITIZE AND ORVEX_SANITIZE_THREAD)
  message(FATAL_ERROR "ORVEX_SANITIZE and ORVEX_SANITIZE_THREAD exclude each other")
endif()
# GCC's "undefined" group leaves out float-cast-overflow (a NaN or an out-of-range
# float converted to an integer would pass); clang's includes it. Named in both
# sanitized builds so that neither depends on the compiler's grouping.
set(ORVEX_UB_SANITIZERS undefined,float-cast-overflow)
if(ORVEX_SANITIZE)
  add_compile_options(-fsanitize=address,${ORVEX_UB_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # AddressSanitizer checks each access by a call rather than an inline
    # shadow test: the same checks in smaller code, which compiles in a sixth
    # to a fifth less CPU time (the sanitized build's largest cost) and runs
    # slower; the pixel kernels keep them inline (orvex_inline_address_checks).
    add_compile_options(--param=asan-instrumentation-with-call-threshold=0)
    # No code for fake stack frames: every program runs with
    # detect_stack_use_after_return=0 (Platform/Sanitizers/SanitizerDefaults.h:
    # the managed runtime's collector does not scan such frames), so the
    # branch and the call each function with locals on the stack had were
    # never taken. Code 4-5% smaller, compiled 2-4% faster; the fuzz
    # preset's clang is told the same (-fsanitize-address-use-after-return=never).
    add_compile_options(--param=asan-use-after-return=0)
  endif()
  add_link_options(-fsanitize=address,${ORVEX_UB_SANITIZERS})
  add_compile_definitions(ORVEX_SANITIZED=1)
endif()
# ThreadSanitizer: only the tests that join the set (orvex_add_test ... TSAN)
# are made, with what they link.
if(ORVEX_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(ORVEX_SANITIZED=1 ORVEX_THREAD_SANITIZED=1)
endif()
# The sanitized builds link shared libraries, and mold starts a library's
# read-only-after-relocation range at its first thread-local section, which
# lands a few bytes before the writable segment when that section is aligned
# less than the segment's first section; libgc then finds the range outside
# every loaded segment and warns at each collection ("Failed to find
# PT_GNU_RELRO segment inside PT_LOAD region"). Page-aligned segments start
# the range on the segment's first byte, whatever the variables.
if((ORVEX_SANITIZE OR ORVEX_SANITIZE_THREAD) AND ORVEX_MOLD AND NOT ORVEX_BUILD_FUZZERS)
  add_link_options(LINKER:-z,separate-loadable-segments)
endif()

if(ORVEX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVEX_BUILD_FUZZERS needs clang (use the 'fuzz' preset)")
  endif()
  # ASan's fake stack frames for use-after-return live on the heap, where the
  # managed runtime's collector does not look: locals must stay on the stack.
  # Line tables are all a report needs: every harness is a program linking
  # the engine, and full debug information would multiply each one's size.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -gline-tables-only -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -gline-tables-only -DNDEBUG")
  # The whole undefined group too: clang's also checks bool loads and float
  # casts, which GCC's test build misses or lacks.
  add_compile_options(-fsanitize=fuzzer-no-link,address,${ORVEX_UB_SANITIZERS} -fno-sanitize-recover=all
                      -fsanitize-address-use-after-return=never -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,${ORVEX_UB_SANITIZERS})
  add_compile_definitions(ORVEX_FUZZING=1)
endif()

# orvex_inline_address_checks(<target>...): libraries whose loops over pixels
# dominate the tests' time keep AddressSanitizer's inline checks (a call per
# access made the tracking tests a third slower).
function(orvex_inline_address_checks)
  if(ORVEX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE --param=asan-instrumentation-with-call-threshold=7000)
    endforeach()
  endif()
endfunction()

# Objects every executable links directly (an archive member would not be pulled
# in), such as the engine's replacement of the global new and delete.
define_property(GLOBAL PROPERTY ORVEX_EXECUTABLE_OBJECTS
  BRIEF_DOCS "Object libraries linked into every Orvex executable" FULL_DOCS "-")
set_property(GLOBAL PROPERTY ORVEX_EXECUTABLE_OBJECTS "")

function(_orvex_common target)
  target_compile_options(${target} PRIVATE ${ORVEX_WARNINGS} ${ORVEX_COMMON_FLAGS})
  target_include_directories(${target} PUBLIC "${ORVEX_ROOT}")
endfunction()

# 32: a tenth less CPU time than 16 for the libraries (16 was a sixth less
# than 8), while a change to one file still recompiles a batch in seconds.
# Another size must compile the tree alike (no two file-local helpers of a
# library share a name): a build with -DORVEX_UNITY_BATCH_SIZE=1000, every
# library one batch, finds those that would meet in some batch.
set(ORVEX_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per unity batch")
# The batches are our own, not CMake's UNITY_BUILD: CMake's batch sources
# include each file by its absolute path, so the same commit checked out in
# another folder hashes differently and misses the shared compiler cache.
# Ours include each file by its path below the checkout (found through the
# checkout's include directory, which ccache rewrites relative to its base
# folder), so their text, and the compile, is the same in every checkout.
# The batches are made once every directory has been read (a source's
# SKIP_UNITY_BUILD_INCLUSION may be set after its target is made), at the end
# of the tree's own top directory: its scope holds ORVEX_ROOT and the batch
# size, which the top directory of a project that includes the tree
# (add_subdirectory) does not.
function(_orvex_unity target no_unity)
  if(ORVEX_UNITY_BUILD AND NOT no_unity)
    # A deferred call reads its arguments when it runs: the name goes in as text.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${ORVEX_ROOT}]] CALL _orvex_make_unity_batches [[${target}]])")
  endif()
endfunction()

# A batch holds C++ sources of the checkout that compile alike: not generated,
# not skipped, with no compile settings of their own.
function(_orvex_make_unity_batches target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  get_target_property(bindir ${target} BINARY_DIR)
  set(kept "")
  set(batch "")
  set(batches "")
  set(count 0)
  foreach(src IN LISTS srcs)
    set(abs "${src}")
    if(NOT src MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${src}")
      set(abs "${srcdir}/${src}")
    endif()
    set(eligible FALSE)
    if(abs MATCHES "\\.(cpp|cc|cxx)$" AND NOT abs MATCHES "^\\$<")
      cmake_path(IS_PREFIX ORVEX_ROOT "${abs}" NORMALIZE inside)
      set(eligible ${inside})
      foreach(prop GENERATED SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                   COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${abs}" TARGET_DIRECTORY ${target} ${prop})
        if(value AND NOT value STREQUAL "NOTFOUND")
          set(eligible FALSE)
        endif()
      endforeach()
    endif()
    if(NOT eligible)
      list(APPEND kept "${src}")
      continue()
    endif()
    file(RELATIVE_PATH rel "${ORVEX_ROOT}" "${abs}")
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    list(LENGTH batches index)
    if(count EQUAL ORVEX_UNITY_BATCH_SIZE)
      _orvex_write_unity_batch(${target} "${bindir}" ${index} "${batch}" batches)
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH batches index)
    _orvex_write_unity_batch(${target} "${bindir}" ${index} "${batch}" batches)
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

function(_orvex_write_unity_batch target bindir index text out)
  set(file "${bindir}/CMakeFiles/${target}.dir/Unity/unity_${index}_cxx.cxx")
  # Written only when its text changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT "${file}" CONTENT "/* generated by orvex: one batch of ${target}'s sources */\n${text}" @ONLY)
  set(list ${${out}})
  list(APPEND list "${file}")
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# ---- code that only tests run ------------------------------------------------
# Test programs, their fixtures, and the benchmark and fuzz harnesses of the
# test builds are compiled without optimisation in the sanitized builds: the
# GoogleTest-heavy batches cost most of the build's CPU time at -O1, while the
# code under test keeps its -O1. Each kind of such code compiles on one
# precompiled header per build (GoogleTest, or Google Benchmark, with the
# standard headers most files include), made by a target of its own and
# reused by every target of the kind, whose flags are the same.
set(ORVEX_PCH_STANDARD_HEADERS
  <algorithm> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <unordered_map>
  <utility> <vector>)

# A precompiled header is used only where every macro defined on the command
# line when it was made is defined alike, so the header's own target has no
# definitions beyond those of the libraries it names.
#
# UndefinedBehaviorSanitizer costs such code much of its compile time (a
# check at nearly every member access, shift and signed sum of GoogleTest's
# macros: its null and alignment checks alone a third), and so do its line
# tables (the serialization tests' batch: 23.9 CPU s; 20.7 without the other
# checks, 20.0 without line tables). Both are off in it alone: a null
# dereference or bad access there still stops the test with
# AddressSanitizer's report (naming the test function, without its line), and
# the code under test keeps every check and its line tables. Configure with
# -DORVEX_TEST_CODE_FLAGS="-O0 -g" to step through a test.
set(ORVEX_TEST_CODE_FLAGS "-O0 -g0" CACHE STRING "Optimisation and debug flags of test-only code in the Test build type")
function(_orvex_test_code_flags target)
  if(CMAKE_BUILD_TYPE STREQUAL "Test")
    separate_arguments(flags UNIX_COMMAND "${ORVEX_TEST_CODE_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
  if(ORVEX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=${ORVEX_UB_SANITIZERS})
  endif()
endfunction()

# The release set's test programs check code optimised as it ships (-O2);
# their own code, GoogleTest's macros and fixtures, need not be: at -O0 it
# compiles in 28 CPU s instead of 48, and the set's unit tests run in about
# two seconds either way. Only code of the test kind
# (the test programs, the objects on GoogleTest's precompiled header and that
# header) takes it: the fixture libraries the benchmarks link, and the
# benchmarks themselves, keep -O2, since a benchmark times them.
set(ORVEX_RELEASE_TEST_CODE_FLAGS "-O0" CACHE STRING "Optimisation flags of GoogleTest code in the optimised builds")
function(_orvex_release_test_code_flags target)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Test")
    separate_arguments(flags UNIX_COMMAND "${ORVEX_RELEASE_TEST_CODE_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# orvex_add_precompiled_header(KIND <test|bench|library> HEADERS <header>... DEPS <target>...)
# Called once per kind from the top-level list, after the packages are found.
# The library kind is compiled with the code under test's flags.
function(orvex_add_precompiled_header)
  cmake_parse_arguments(P "" "KIND" "HEADERS;DEPS" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/orvex_${P_KIND}_pch.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled header's own target compiles only the header.\n")
  add_library(orvex_${P_KIND}_pch OBJECT "${source}")
  _orvex_common(orvex_${P_KIND}_pch)
  if(NOT P_KIND STREQUAL "library")
    _orvex_test_code_flags(orvex_${P_KIND}_pch)
  endif()
  if(P_KIND STREQUAL "test")
    _orvex_release_test_code_flags(orvex_${P_KIND}_pch)
  endif()
  if(P_KIND STREQUAL "library" AND ORVEX_LIBRARY_KIND STREQUAL "SHARED")
    # Shared libraries compile position-independent, and so must their header.
    set_target_properties(orvex_${P_KIND}_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_link_libraries(orvex_${P_KIND}_pch PRIVATE ${P_DEPS})
  target_precompile_headers(orvex_${P_KIND}_pch PRIVATE ${P_HEADERS} ${ORVEX_PCH_STANDARD_HEADERS})
endfunction()

# A test program: code that only tests run, linked without a build ID
# (nothing reads one, and hashing the whole program for it was a tenth of
# each link). Over static libraries (the release build) it is linked without
# position independence (a process then starts a tenth cheaper, with fewer
# relocated pages). Over the shared libraries of the sanitized builds it stays
# position-independent: its code takes a function's address through the
# global offset table, as the libraries' code does, so that both see the
# function's own address (the libraries bind their own functions at link
# time, -Bsymbolic-functions, which spares a start most of its symbol
# look-ups; a program without position independence would see a stub of its
# own instead). A sanitized one keeps its debug information compressed (the
# symbolizer and debuggers read the compressed sections).
function(_orvex_test_program target kind)
  orvex_test_code(${target} ${kind})
  if(ORVEX_LIBRARY_KIND STREQUAL "SHARED")
    target_link_options(${target} PRIVATE LINKER:--build-id=none)
  else()
    target_link_options(${target} PRIVATE -no-pie LINKER:--build-id=none)
  endif()
  if(ORVEX_SANITIZE OR ORVEX_SANITIZE_THREAD)
    target_link_options(${target} PRIVATE LINKER:--compress-debug-sections=zlib)
  endif()
endfunction()

# orvex_test_code(<target> [test|bench|none])
# Marks a target as code that only tests run, compiled on the precompiled
# header of its kind (test: it links GoogleTest; bench: Google Benchmark).
function(orvex_test_code target kind)
  _orvex_test_code_flags(${target})
  if(NOT kind STREQUAL "none")
    if(NOT TARGET orvex_${kind}_pch)
      message(FATAL_ERROR "orvex_test_code(${target}): no precompiled header of kind '${kind}'")
    endif()
    target_precompile_headers(${target} REUSE_FROM orvex_${kind}_pch)
  endif()
  if(kind STREQUAL "test")
    _orvex_release_test_code_flags(${target})
  endif()
endfunction()

# Sources of a target: the SRCS given plus every *.cpp / *.c directly in each
# DIR, less the EXCLUDE files (compiled into a lower library instead).
function(_orvex_collect_sources out)
  cmake_parse_arguments(C "" "" "DIRS;SRCS;EXCLUDE" ${ARGN})
  set(srcs ${C_SRCS})
  foreach(dir IN LISTS C_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${ORVEX_ROOT}/${dir}/*.cpp" "${ORVEX_ROOT}/${dir}/*.c")
    list(APPEND srcs ${found})
  endforeach()
  foreach(file IN LISTS C_EXCLUDE)
    list(REMOVE_ITEM srcs "${file}")
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(_orvex_link_executable_objects target)
  get_property(objs GLOBAL PROPERTY ORVEX_EXECUTABLE_OBJECTS)
  foreach(obj IN LISTS objs)
    if(NOT obj STREQUAL target)
      target_link_libraries(${target} PRIVATE ${obj})
    endif()
  endforeach()
endfunction()

# The sanitized test builds make each engine library a shared library: every
# test program linked the whole engine statically, so the test preset's
# programs were most of a checkout's disk (7.7 GB of 11; 1.5 GB in all now)
# and each link copied the engine again (relinking every program cost 100
# CPU s, 23 now with the libraries' own links). A start costs a little more
# (relocations); a library whose code needs a heavy system library keeps that
# code apart, so that a program loads only what it uses (the movie code and
# libav). The release build (the shipped programs, the benchmarks and the
# release set of tests) and the fuzz preset stay static.
option(ORVEX_SHARED_TEST_LIBRARIES "Make the engine's libraries shared in the sanitized test builds" ON)
set(ORVEX_LIBRARY_KIND STATIC)
if(ORVEX_SHARED_TEST_LIBRARIES AND CMAKE_BUILD_TYPE STREQUAL "Test" AND (ORVEX_SANITIZE OR ORVEX_SANITIZE_THREAD))
  set(ORVEX_LIBRARY_KIND SHARED)
endif()

# A shared library of the test builds binds its own functions at link time and,
# like a test program, has no build ID and compressed debug information.
function(_orvex_shared_library target)
  if(ORVEX_LIBRARY_KIND STREQUAL "SHARED")
    target_link_options(${target} PRIVATE LINKER:-Bsymbolic-functions LINKER:--build-id=none
                        LINKER:--compress-debug-sections=zlib)
  endif()
endfunction()

# orvex_add_library(NAME <target> [DIRS <dir>...] [SRCS <file>...] [EXCLUDE <file>...]
#                   [DEPS <target>...] [PRIVATE_DEPS <target>...] [NO_UNITY])
# One static library per subsystem; DIRS are relative to the project root,
# SRCS and EXCLUDE are full paths.
function(orvex_add_library)
  cmake_parse_arguments(L "NO_UNITY" "NAME" "DIRS;SRCS;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  _orvex_collect_sources(srcs DIRS ${L_DIRS} SRCS ${L_SRCS} EXCLUDE ${L_EXCLUDE})
  if(NOT srcs)
    message(FATAL_ERROR "orvex_add_library(${L_NAME}): no sources")
  endif()
  add_library(${L_NAME} ${ORVEX_LIBRARY_KIND} ${srcs})
  _orvex_common(${L_NAME})
  _orvex_shared_library(${L_NAME})
  _orvex_unity(${L_NAME} "${L_NO_UNITY}")
  if(TARGET orvex_library_pch)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${ORVEX_ROOT}]] CALL _orvex_library_pch [[${L_NAME}]])")
  endif()
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# The sanitized builds' precompiled header of standard headers, once the
# library's options are all known: not where they name an instruction set of
# their own (the header would not fit; a source with one sets
# SKIP_PRECOMPILE_HEADERS).
function(_orvex_library_pch target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT "${options}" MATCHES "-march=")
    target_precompile_headers(${target} REUSE_FROM orvex_library_pch)
  endif()
endfunction()

# orvex_add_object_library(NAME <target> SRCS <file>... [DEPS ...] [EVERY_EXECUTABLE])
# EVERY_EXECUTABLE links the objects into every executable made by the helpers below.
function(orvex_add_object_library)
  cmake_parse_arguments(L "EVERY_EXECUTABLE" "NAME" "SRCS;DEPS" ${ARGN})
  add_library(${L_NAME} OBJECT ${L_SRCS})
  _orvex_common(${L_NAME})
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  if(L_EVERY_EXECUTABLE)
    set_property(GLOBAL APPEND PROPERTY ORVEX_EXECUTABLE_OBJECTS ${L_NAME})
  endif()
endfunction()

# orvex_add_executable(NAME <target> SRCS <file>... [DEPS ...])
function(orvex_add_executable)
  cmake_parse_arguments(E "NO_UNITY" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${E_NAME} ${E_SRCS})
  _orvex_common(${E_NAME})
  _orvex_unity(${E_NAME} "${E_NO_UNITY}")
  target_link_libraries(${E_NAME} PRIVATE ${E_DEPS})
  _orvex_link_executable_objects(${E_NAME})
endfunction()

# orvex_add_hand_tool(NAME <target> SRCS <file>... [DEPS ...])
# A command-line tool that people run and no test, fixture or build step
# does: only builds with ORVEX_BUILD_HAND_TOOLS (the release preset, where the
# tools are used) make it, so CI still compiles and links it while the test
# and tsan builds, which run the tests, are spared the work. Its library,
# which tests may use, stays in every build.
function(orvex_add_hand_tool)
  if(ORVEX_BUILD_HAND_TOOLS)
    orvex_add_executable(${ARGN})
  endif()
endfunction()

# orvex_add_seed_writer(NAME <target> SRCS <file>... [DEPS ...])
# A tool that wrote a fuzz harness's seeds, run by hand (its list says how),
# compiled as test code. No test or replay runs one, so, as the hand-run
# tools above, only builds with ORVEX_BUILD_HAND_TOOLS (the release preset)
# make them. The release build leaves tests/support out of its default
# build; a writer there is built all the same.
function(orvex_add_seed_writer)
  if(NOT ORVEX_BUILD_HAND_TOOLS)
    return()
  endif()
  cmake_parse_arguments(W "" "NAME" "SRCS;DEPS" ${ARGN})
  orvex_add_executable(NAME ${W_NAME} SRCS ${W_SRCS} DEPS ${W_DEPS})
  orvex_test_code(${W_NAME} none)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Test")
    # A writer runs once, by hand: optimising it only costs compile time.
    separate_arguments(flags UNIX_COMMAND "${ORVEX_TEST_CODE_FLAGS}")
    target_compile_options(${W_NAME} PRIVATE ${flags})
  endif()
  set_target_properties(${W_NAME} PROPERTIES EXCLUDE_FROM_ALL OFF)
endfunction()

# orvex_add_test([NAME <exe>] [DIR <tested dir>] [SRCS ...] [DEPS ...]
#                [MAIN support|plain|own] [ENV VAR=value...] [NO_UNITY]
#                [ISOLATION suite|test|binary] [ISOLATED_SUITES <suite>...]
#                [SPLIT_SUITES <suite>...] [SUITE_ENTRIES <suite>...]
#                [JOINED_TESTS <Suite.Test:Suite.Test...>...] [TSAN]
#                [RELEASE] [PROCESSORS <n>] [FIXTURES <fixture>...])
# Called from tests/<dir>/CMakeLists.txt. The tested directory defaults to the
# test directory's path below tests/ (tests/Runtime/Allocator -> Runtime/Allocator),
# its *.cpp are the sources, and the program is one CTest entry named
# "<dir>.Whole.<program>", run as one process, so `ctest -R '^Runtime/Allocator'`
# runs one module (cmake/OrvexTestEntries.cmake makes the entries when CTest
# runs, from the program's own list where a suite has entries of its own;
# ORVEX_TEST_SUITES=1 gives each suite an entry "<dir>.<Suite>" instead).
# MAIN support (default) uses the shared main of tests/support, which brings the
# engine up once per process; MAIN plain uses GoogleTest's own main.
# ISOLATION test gives every test an entry "<dir>.<Suite>.<Test>" and a fresh
# process: for programs whose tests leave process-wide state behind that a
# later test of the same suite would see (the engine foundation cannot be
# rebuilt); ISOLATED_SUITES does so for the suites named only (each gets
# entries "<dir>.<Suite>.<Test>"), here and in orvex_add_test_rerun's runs.
# Only tests that start the player, the engine's start-up passes or the
# memory manager's life cycle themselves need either. SPLIT_SUITES
# gives the suites named an entry per test too, for time alone (a suite whole
# would near CTest's limit under load); with ORVEX_TEST_WHOLE=1 they share
# the program's process. SUITE_ENTRIES gives the suites named an entry
# "<dir>.<Suite>" each, one process per suite, also for time: for suites too
# long to join the program's entry whose tests share what they make (a
# scene's rendered frames), which an entry per test would make again in
# every process; with ORVEX_TEST_WHOLE=1 they share the program's process
# too. JOINED_TESTS gives each group named (its tests' full names joined by
# ':', a '*' matching any text; "<Name>=" before them names the entry
# "<dir>.<Name>", else it is "<dir>.<Suite>.<Test>+<Test>...") one entry in
# place of the entry each of them would have had of its own (an isolated or
# split suite's, or every test's under ISOLATION test): for tests that judge
# the same costly run, made once per process (a road driven once), or whose
# own work is small beside a start of the program; ORVEX_TEST_EACH=1 and
# ORVEX_TEST_WHOLE=1 take no account of it. ISOLATION binary runs the whole program as one CTest
# entry "<dir>.All" whatever the environment: for modules of pure functions
# whose tests share no state.
# TSAN puts the program in the ThreadSanitizer set: the tsan preset builds and
# runs only such programs (code where threads meet); the others are defined
# there but left out of the build and of CTest.
# RELEASE puts it in the release set: the release preset (ORVEX_RELEASE_TESTS)
# builds and runs only such programs, the code they test at -O2, labelled
# "unit" (modules without GL whose tests check no sanitizer: a test that holds
# only unoptimised, such as one that counts on a dead local staying on the
# stack, fails there).
# PROCESSORS reserves that many of CTest's slots for each of its entries: for
# programs that run the tracking kit's threads against its own timed work
# (its detector's time budget), which a crowded run would starve.
# FIXTURES names CTest fixtures every entry of the program requires (data
# made once per test run, such as trained models).
function(orvex_add_test)
  cmake_parse_arguments(T "NO_UNITY;TSAN;RELEASE" "NAME;DIR;MAIN;ISOLATION;PROCESSORS"
                        "SRCS;DEPS;ENV;LABELS;ISOLATED_SUITES;SPLIT_SUITES;SUITE_ENTRIES;JOINED_TESTS;FIXTURES" ${ARGN})
  if(NOT T_DIR)
    file(RELATIVE_PATH T_DIR "${ORVEX_ROOT}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT T_NAME)
    string(REPLACE "/" "_" T_NAME "test_${T_DIR}")
  endif()
  if(NOT T_SRCS)
    file(GLOB T_SRCS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT T_MAIN)
    set(T_MAIN support)
  endif()
  add_executable(${T_NAME} ${T_SRCS})
  # The tests its own sources define: the cost CTest orders a program's entry
  # by, without starting the program to list them (a sanitized start each).
  set(defined 0)
  foreach(src IN LISTS T_SRCS)
    if(src MATCHES "^\\$<" OR NOT EXISTS "${src}")
      continue()
    endif()
    file(STRINGS "${src}" tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    list(LENGTH tests count)
    math(EXPR defined "${defined} + ${count}")
  endforeach()
  set_property(TARGET ${T_NAME} PROPERTY ORVEX_DEFINED_TESTS ${defined})
  set_property(TARGET ${T_NAME} PROPERTY ORVEX_ISOLATED_SUITES "${T_ISOLATED_SUITES}")
  set_property(TARGET ${T_NAME} PROPERTY ORVEX_SPLIT_SUITES "${T_SPLIT_SUITES}")
  set_property(TARGET ${T_NAME} PROPERTY ORVEX_SUITE_ENTRIES "${T_SUITE_ENTRIES}")
  set_property(TARGET ${T_NAME} PROPERTY ORVEX_JOINED_TESTS "${T_JOINED_TESTS}")
  _orvex_common(${T_NAME})
  _orvex_test_program(${T_NAME} test)
  set(outside_set OFF)
  if((ORVEX_SANITIZE_THREAD AND NOT T_TSAN) OR (ORVEX_RELEASE_TESTS AND NOT T_RELEASE))
    set(outside_set ON)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  _orvex_unity(${T_NAME} "${T_NO_UNITY}")
  # A GL error raised during a test fails it (tests/support/GLErrorCheck.cpp);
  # each test process gets a private temporary folder (TestTempDir.cpp).
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest orvex_gl_error_check orvex_test_temp_dir)
  if(T_MAIN STREQUAL "support")
    target_link_libraries(${T_NAME} PRIVATE orvex_test_main)
  elseif(T_MAIN STREQUAL "plain")
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  elseif(NOT T_MAIN STREQUAL "own")
    message(FATAL_ERROR "orvex_add_test: MAIN must be support, plain or own")
  endif()
  _orvex_link_executable_objects(${T_NAME})
  # The checkout's folders come from tests/support/TestPaths.h, not from
  # definitions: an absolute path in an object keeps another checkout from
  # compiling it from the shared compiler cache.
  target_link_libraries(${T_NAME} PRIVATE orvex_test_paths)
  if(outside_set)
    return()
  endif()
  if(ORVEX_RELEASE_TESTS)
    list(APPEND T_LABELS unit)
  endif()
  set(props "")
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_PROCESSORS)
    list(APPEND props PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_ISOLATION STREQUAL "binary")
    add_test(NAME "${T_DIR}.All" COMMAND ${T_NAME} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    if(props)
      set_tests_properties("${T_DIR}.All" PROPERTIES ${props})
    endif()
  elseif(NOT T_ISOLATION OR T_ISOLATION STREQUAL "suite" OR T_ISOLATION STREQUAL "test")
    if(NOT T_ISOLATION)
      set(T_ISOLATION suite)
    endif()
    _orvex_test_entries(${T_NAME} "${T_DIR}." ${T_ISOLATION} "${T_ENV}" "${T_LABELS}" "${T_PROCESSORS}"
                        "${T_FIXTURES}")
  else()
    message(FATAL_ERROR "orvex_add_test: ISOLATION must be suite, test or binary")
  endif()
endfunction()

# The CTest entries of a GoogleTest program, one per program, suite or test,
# made at test time from the program's list (cmake/OrvexTestEntries.cmake).
function(_orvex_test_entries target prefix grouping env labels)
  set(processors "${ARGV5}")
  set(fixtures "${ARGV6}")
  get_property(counter TARGET ${target} PROPERTY ORVEX_TEST_ENTRY_SETS)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY ORVEX_TEST_ENTRY_SETS ${counter})
  set(props "")
  if(env)
    string(APPEND props " ENVIRONMENT [==[${env}]==]")
  endif()
  if(labels)
    string(APPEND props " LABELS [==[${labels}]==]")
  endif()
  if(processors)
    string(APPEND props " PROCESSORS ${processors}")
  endif()
  if(fixtures)
    string(APPEND props " FIXTURES_REQUIRED [==[${fixtures}]==]")
  endif()
  get_property(isolated TARGET ${target} PROPERTY ORVEX_ISOLATED_SUITES)
  get_property(split TARGET ${target} PROPERTY ORVEX_SPLIT_SUITES)
  get_property(suites TARGET ${target} PROPERTY ORVEX_SUITE_ENTRIES)
  get_property(joined TARGET ${target} PROPERTY ORVEX_JOINED_TESTS)
  get_property(defined TARGET ${target} PROPERTY ORVEX_DEFINED_TESTS)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}.entries${counter}")
  file(GENERATE OUTPUT "${base}.include.cmake" CONTENT
"set(_orvex_exe [==[$<TARGET_FILE:${target}>]==])
set(_orvex_prefix [==[${prefix}]==])
set(_orvex_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(_orvex_grouping ${grouping})
set(_orvex_isolated [==[${isolated}]==])
set(_orvex_split [==[${split}]==])
set(_orvex_suites [==[${suites}]==])
set(_orvex_joined [==[${joined}]==])
set(_orvex_defined [==[${defined}]==])
set(_orvex_props [===[${props}]===])
set(_orvex_list [==[${base}]==])
set(_orvex_include [==[${base}.include.cmake]==])
include([==[${ORVEX_ROOT}/cmake/OrvexTestEntries.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}.include.cmake")
endfunction()

# orvex_add_test_rerun(TARGET <test exe> DIR <name prefix> ENV VAR=value...
#                      [ISOLATION suite|test])
# Runs the tests of a test program a second time, as CTest entries named
# "<DIR>.<Suite>" (or "<DIR>.<Suite>.<Test>" with ISOLATION test), with the
# given environment (e.g. the managed runtime's collection stress mode). Not
# in the ThreadSanitizer build.
function(orvex_add_test_rerun)
  cmake_parse_arguments(R "" "TARGET;DIR;ISOLATION" "ENV" ${ARGN})
  if(ORVEX_SANITIZE_THREAD OR ORVEX_RELEASE_TESTS)
    return()
  endif()
  if(NOT R_ISOLATION)
    set(R_ISOLATION suite)
  endif()
  _orvex_test_entries(${R_TARGET} "${R_DIR}." ${R_ISOLATION} "${R_ENV}" "")
endfunction()

# orvex_add_benchmark(MODULE <module> [SRCS ...] [DEPS ...] [SMOKE_FILTER <regex>])
# bench/<module>_bench.cpp on Google Benchmark with the target-checking main of
# bench/support. Each program also runs once as a short CTest smoke entry
# "bench/<module>", which runs every benchmark a few iterations without checking
# its targets: the release preset's test run (`ctest --preset release`), in the
# optimised build the targets are measured in. Like a test program, each run
# gets a private temporary folder removed at exit (tests/support/TestTempDir.cpp):
# the data a benchmark writes must not pile up under /tmp run after run.
function(orvex_add_benchmark)
  cmake_parse_arguments(B "" "MODULE;SMOKE_FILTER" "SRCS;DEPS" ${ARGN})
  if(NOT B_SRCS)
    set(B_SRCS "${ORVEX_ROOT}/bench/${B_MODULE}_bench.cpp")
  endif()
  set(target bench_${B_MODULE})
  add_executable(${target} ${B_SRCS})
  _orvex_common(${target})
  if(CMAKE_BUILD_TYPE STREQUAL "Test")
    # Only smoke runs here: the harness needs no optimisation.
    orvex_test_code(${target} bench)
  else()
    target_precompile_headers(${target} REUSE_FROM orvex_bench_pch)
  endif()
  target_link_libraries(${target} PRIVATE ${B_DEPS} orvex_bench_main benchmark::benchmark orvex_test_temp_dir)
  _orvex_link_executable_objects(${target})
  set(args --benchmark_min_time=0.0001 --orvex_smoke)
  if(B_SMOKE_FILTER)
    list(APPEND args --benchmark_filter=${B_SMOKE_FILTER})
  endif()
  add_test(NAME "bench/${B_MODULE}" COMMAND ${target} ${args})
  set_tests_properties("bench/${B_MODULE}" PROPERTIES LABELS bench)
endfunction()

# orvex_add_fuzzer(NAME <name> MODULE <tested dir> [DEPS ...])
# fuzz/<name>_fuzzer.cpp defines LLVMFuzzerTestOneInput; its seeds live in
# fuzz/corpus/<name>/. With ORVEX_BUILD_FUZZERS (clang) it becomes the libFuzzer
# program fuzz_<name>. In every test build the same source, its entry point
# renamed, joins the one program that replays every harness's seeds
# (orvex_add_fuzz_replay_program); the harnesses of a module are the CTest
# entry "<module>.FuzzReplay" of that program, which replays each in a process
# forked for it (tests/support/FuzzReplay.cpp). One program instead of one per
# harness: every replay links the whole engine, so separate programs cost a
# link and some 60 MB of disk each; one start per module, not per harness:
# a start of that program costs more than most harnesses' seeds.
function(orvex_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;MODULE" "DEPS" ${ARGN})
  set(src "${ORVEX_ROOT}/fuzz/${F_NAME}_fuzzer.cpp")
  if(ORVEX_BUILD_FUZZERS)
    add_executable(fuzz_${F_NAME} ${src})
    _orvex_common(fuzz_${F_NAME})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_DEPS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer,address)
    _orvex_link_executable_objects(fuzz_${F_NAME})
  endif()
  if(ORVEX_BUILD_TESTS AND NOT ORVEX_SANITIZE_THREAD AND NOT ORVEX_RELEASE_TESTS)
    # The replay program compiles the harnesses in batches (below): only
    # what each one is and needs is recorded here.
    file(STRINGS "${src}" uses_fuzz_engine REGEX "^#include \"fuzz/FuzzEngine.h\"")
    if(uses_fuzz_engine)
      set_property(GLOBAL APPEND PROPERTY ORVEX_FUZZ_REPLAYS_ENGINE ${F_NAME})
    else()
      set_property(GLOBAL APPEND PROPERTY ORVEX_FUZZ_REPLAYS_PLAIN ${F_NAME})
    endif()
    set_property(GLOBAL PROPERTY "ORVEX_FUZZ_REPLAY_DEPS_OF_${F_NAME}" ${F_DEPS})
    set_property(GLOBAL APPEND PROPERTY ORVEX_FUZZ_REPLAYS ${F_NAME})
    set_property(GLOBAL APPEND PROPERTY ORVEX_FUZZ_REPLAY_DEPS ${F_DEPS})
    set_property(GLOBAL APPEND PROPERTY ORVEX_FUZZ_REPLAY_MODULES ${F_MODULE})
    set_property(GLOBAL APPEND PROPERTY "ORVEX_FUZZ_REPLAYS_OF_${F_MODULE}" ${F_NAME})
  endif()
endfunction()

# The replay program's harnesses compile in batches of 16, as the unity
# batches do: compiled one by one, each spent most of its second on the same
# engine headers and their code (a seventh of the sanitized build's test
# code). A harness keeps its own names: it is included inside a namespace of
# its own, after every header the batch's harnesses include (all guarded, so
# a harness's own includes add nothing there), with its entry point renamed.
set(ORVEX_FUZZ_REPLAY_BATCH_SIZE 16)
function(_orvex_fuzz_replay_batches kind names out)
  set(objects "")
  set(index 0)
  list(LENGTH names left)
  while(left GREATER 0)
    if(left GREATER ORVEX_FUZZ_REPLAY_BATCH_SIZE)
      list(SUBLIST names 0 ${ORVEX_FUZZ_REPLAY_BATCH_SIZE} batch)
      list(SUBLIST names ${ORVEX_FUZZ_REPLAY_BATCH_SIZE} -1 names)
    else()
      set(batch ${names})
      set(names "")
    endif()
    list(LENGTH names left)
    set(includes "")
    set(bodies "")
    set(deps "")
    foreach(name IN LISTS batch)
      file(STRINGS "${ORVEX_ROOT}/fuzz/${name}_fuzzer.cpp" lines REGEX "^#include ")
      # The batch's headers are read here: a harness that includes another
      # header configures again.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVEX_ROOT}/fuzz/${name}_fuzzer.cpp")
      list(APPEND includes ${lines})
      get_property(of GLOBAL PROPERTY "ORVEX_FUZZ_REPLAY_DEPS_OF_${name}")
      list(APPEND deps ${of})
      string(APPEND bodies "namespace orvex_fuzz_replay_${name} {\n#define LLVMFuzzerTestOneInput OrvexFuzzReplay_${name}\n"
                           "#include \"fuzz/${name}_fuzzer.cpp\"\n#undef LLVMFuzzerTestOneInput\n}\n")
    endforeach()
    list(REMOVE_DUPLICATES includes)
    list(REMOVE_DUPLICATES deps)
    list(JOIN includes "\n" include_text)
    set(target fuzz_replay_${kind}_${index})
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    # Written only when its text changes, so a reconfigure rebuilds nothing.
    file(CONFIGURE OUTPUT "${file}" CONTENT "/* generated by orvex: a batch of the replay program's harnesses */\n${include_text}\n${bodies}" @ONLY)
    add_library(${target} OBJECT "${file}")
    _orvex_common(${target})
    orvex_test_code(${target} none)
    if(kind STREQUAL "engine")
      _orvex_fuzz_engine_pch()
      target_precompile_headers(${target} REUSE_FROM orvex_fuzz_engine_pch)
    endif()
    target_link_libraries(${target} PRIVATE ${deps})
    list(APPEND objects ${target})
    math(EXPR index "${index} + 1")
  endwhile()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# The replay objects of the harnesses over the object model (those that
# include fuzz/FuzzEngine.h, nearly half) compile on a precompiled header of
# what that header brings, made once: parsing it was half of each one's
# compile. It holds only what each of them includes already, and no path of
# the checkout reaches their objects through it (no __FILE__ in it, no
# debug information in test code).
function(_orvex_fuzz_engine_pch)
  if(TARGET orvex_fuzz_engine_pch)
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/orvex_fuzz_engine_pch.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled header's own target compiles only the header.\n")
  add_library(orvex_fuzz_engine_pch OBJECT "${source}")
  _orvex_common(orvex_fuzz_engine_pch)
  orvex_test_code(orvex_fuzz_engine_pch none)
  target_precompile_headers(orvex_fuzz_engine_pch PRIVATE <cstddef> <cstdint> <cstring> <string> <vector>
                            <fuzz/FuzzEngine.h>)
endfunction()

# orvex_add_fuzz_replay_program(): after the last orvex_add_fuzzer, the
# program "fuzz_replay" with every harness's object and a table naming them;
# the test it runs picks the harness and its seed folder from the environment.
function(orvex_add_fuzz_replay_program)
  if(NOT ORVEX_BUILD_TESTS OR ORVEX_SANITIZE_THREAD OR ORVEX_RELEASE_TESTS)
    return()
  endif()
  get_property(names GLOBAL PROPERTY ORVEX_FUZZ_REPLAYS)
  get_property(deps GLOBAL PROPERTY ORVEX_FUZZ_REPLAY_DEPS)
  list(REMOVE_DUPLICATES deps)
  get_property(engine GLOBAL PROPERTY ORVEX_FUZZ_REPLAYS_ENGINE)
  get_property(plain GLOBAL PROPERTY ORVEX_FUZZ_REPLAYS_PLAIN)
  set(decls "")
  set(entries "")
  foreach(name IN LISTS names)
    string(APPEND decls "extern \"C\" int OrvexFuzzReplay_${name}(const uint8_t* data, size_t size);\n")
    if(name IN_LIST engine)
      string(APPEND entries "    {\"${name}\", &OrvexFuzzReplay_${name}, true},\n")
    else()
      string(APPEND entries "    {\"${name}\", &OrvexFuzzReplay_${name}, false},\n")
    endif()
  endforeach()
  _orvex_fuzz_replay_batches(engine "${engine}" engine_objects)
  _orvex_fuzz_replay_batches(plain "${plain}" plain_objects)
  set(objects ${engine_objects} ${plain_objects})
  set(table "${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_table.cpp")
  file(CONFIGURE OUTPUT "${table}" CONTENT
"// Generated: the harnesses linked into the replay program.
#include \"tests/support/FuzzReplay.h\"
${decls}
const OrvexFuzzHarness kOrvexFuzzHarnesses[] = {
${entries}};
const size_t kOrvexFuzzHarnessCount = sizeof(kOrvexFuzzHarnesses) / sizeof(kOrvexFuzzHarnesses[0]);
")
  add_executable(fuzz_replay "${table}")
  _orvex_common(fuzz_replay)
  _orvex_test_program(fuzz_replay none)
  target_link_libraries(fuzz_replay PRIVATE ${objects} ${deps} orvex_fuzz_replay orvex_test_main GTest::gtest)
  _orvex_link_executable_objects(fuzz_replay)
  get_property(modules GLOBAL PROPERTY ORVEX_FUZZ_REPLAY_MODULES)
  list(REMOVE_DUPLICATES modules)
  foreach(module IN LISTS modules)
    get_property(of_module GLOBAL PROPERTY "ORVEX_FUZZ_REPLAYS_OF_${module}")
    list(JOIN of_module "," harnesses)
    add_test(NAME "${module}.FuzzReplay" COMMAND fuzz_replay)
    set_tests_properties("${module}.FuzzReplay" PROPERTIES ENVIRONMENT "ORVEX_FUZZ_HARNESSES=${harnesses}")
  endforeach()
endfunction()
