# Shared build settings of every target of the project.

set(OMBREL_WARNINGS -Wall -Wextra)
set(OMBREL_TEST_TIMEOUT_SCALE 3 CACHE STRING "Factor applied to every test's own timeout")

# Linking is a large share of a build (around a hundred test executables of a few hundred MB with
# debug information, in each tree): lld links them several times faster than the default linker,
# with less system time. OMBREL_LINKER=default keeps the compiler's own choice.
set(OMBREL_LINKER "lld" CACHE STRING "Linker passed as -fuse-ld=<linker> when the compiler accepts it; 'default' to keep the compiler's own")
if(NOT OMBREL_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${OMBREL_LINKER}" OMBREL_LINKER_WORKS)
  if(OMBREL_LINKER_WORKS)
    add_link_options("-fuse-ld=${OMBREL_LINKER}")
  endif()
endif()

# Driver managers load the driver with dlopen. A loaded library's thread-local data of the dynamic
# models is made by the C library for each thread at its first touch, from malloc, and the C library
# ends the process when that allocation fails. In the initial-exec model the library's thread-local
# data (a few words, which a test bounds) is placed when the library is loaded, in the room the C
# library keeps beside every thread's static block: a load that finds no room fails as a load.
add_compile_options(-ftls-model=initial-exec)

if(OMBREL_SANITIZE)
  set(OMBREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${OMBREL_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Entries that spend most of their time waiting (stalled peers, timeouts that must pass, a browser
# stand-in, retried sign-ins), a few seconds of processor each: labelled "waits", `make test` runs
# them one after another beside the other entries instead of in one of the JOBS slots.
set(OMBREL_WAITING_TESTS
  ombrel_connection_tests_utf32 ombrel_connection_tests_utf16
  ombrel_web_identity_tests ombrel_browser_signin_tests
  ombrel_sign_in_limits_e2e_tests ombrel_resource_limits_e2e_tests)
# For the entries a folder registers itself (add_test): called once at the end of its list file.
function(ombrel_label_waiting_tests)
  foreach(test IN LISTS OMBREL_WAITING_TESTS)
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY LABELS waits)
    endif()
  endforeach()
endfunction()

# ThreadSanitizer build: only the test executables of code that shares state across threads are registered
# (label "tsan"), and the target ombrel_tsan_tests builds just those and what they link.
option(OMBREL_TSAN "Build with ThreadSanitizer and register only the threaded test executables" OFF)
set(OMBREL_TSAN_TESTS
  nvx_c_common_tests    # threads, task scheduler, background logging
  nvx_sdk_core_tests    # executors, semaphores, stream buffers, log systems
  ombrel_driver_tests   # the driver's handle registry, diagnostics read while written
  nvx_c_io_tests        # event loops, cross-thread tasks, futures
  platform_kqueue_tests # changes from other threads during a wait
  nvx_c_sdkutils_tests  # engines shared by resolving threads
  nvx_crt_cpp_tests     # one wrapped engine resolving on several threads
  ombrel_statement_tests_utf32  # statement mutex, cancel flag, freeing a handle while a call runs
  ombrel_statement_tests_utf16
  kryptal_tests         # per-thread random generators over a shared seed generator
  vrix_tests            # per-thread error codes and stack traces
  nvx_c_auth_tests      # the caching credential provider's queue, answered from a source thread
  ombrel_browser_signin_tests)  # the loopback listener thread beside its caller
# The SDK's start and stop from eight threads at once (the runtime wrapper's tests, listed above, also
# cancel tasks from other threads and take resolver callbacks and stream references).
list(APPEND OMBREL_TSAN_TESTS nvx_sdk_lifetime_tests)
# HTTP connections: streams driven from test threads while loop threads serve them.
list(APPEND OMBREL_TSAN_TESTS nvx_c_http_tests)
# Key-operation method tables built once by the first contexts of eight threads; DSA and DH keys
# whose Montgomery contexts are built lazily while several threads use them.
list(APPEND OMBREL_TSAN_TESTS kryptal_evp_tests)
# Serial queues served by a worker pool, and the event loop and sockets built on them.
list(APPEND OMBREL_TSAN_TESTS platform_dispatch_tests platform_network_tests)
if(OMBREL_TSAN)
  if(OMBREL_SANITIZE)
    message(FATAL_ERROR "OMBREL_TSAN cannot be combined with OMBREL_SANITIZE")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
  add_custom_target(ombrel_tsan_tests)
endif()

# The libFuzzer tree: every library compiled once by clang with coverage and the address and
# undefined-behaviour checks, and each fuzz target a link of its harness against those libraries
# (libFuzzer comes with clang; the gcc trees register no fuzz targets). Only the target
# ombrel_fuzz_targets is built in this tree, so only the libraries some harness links are compiled.
option(OMBREL_FUZZ "Build the libFuzzer targets with clang and register only them" OFF)
if(OMBREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OMBREL_FUZZ needs clang as both the C and the C++ compiler (libFuzzer comes with clang)")
  endif()
  if(OMBREL_SANITIZE OR OMBREL_TSAN)
    message(FATAL_ERROR "OMBREL_FUZZ brings its own sanitizers: it cannot be combined with OMBREL_SANITIZE or OMBREL_TSAN")
  endif()
  set(OMBREL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_compile_options(${OMBREL_FUZZ_FLAGS} -O1)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(ombrel_fuzz_targets)
endif()

# The constant-time tree: no sanitizers (valgrind runs its programs), and only the target
# ombrel_ct_checks is built, the crypto library's constant-time check programs on the library
# compiled there once.
option(OMBREL_CT "Build only the constant-time check programs, without sanitizers" OFF)
if(OMBREL_CT)
  if(OMBREL_SANITIZE OR OMBREL_TSAN OR OMBREL_FUZZ)
    message(FATAL_ERROR "OMBREL_CT builds without sanitizers: it cannot be combined with another tree's option")
  endif()
  add_custom_target(ombrel_ct_checks)
endif()

# The test trees (sanitizers, fuzzing, constant-time checks) hold around a hundred executables that each
# link most of the project, a few hundred MB apiece: their build output is tens of GB unless kept lean.
# Line tables (with inline frames) are all that sanitizer reports and backtraces read; executables built
# without PIE carry no relative relocations for the sanitizers' metadata (about a fifth of each file);
# debug sections are stored compressed. The release build keeps its defaults.
if(OMBREL_SANITIZE OR OMBREL_TSAN OR OMBREL_FUZZ OR OMBREL_CT)
  add_compile_options(-g1)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" OMBREL_LINKER_COMPRESSES_DEBUG)
  if(OMBREL_LINKER_COMPRESSES_DEBUG)
    add_link_options("-Wl,--compress-debug-sections=zlib")
  endif()
endif()

# Unity compilation of the test executables in the sanitized trees. Most of an instrumented -O0
# compile of a test file is spent on what every test file shares: parsing GoogleTest, the SDK and
# the standard library, and emitting again the same inline and template functions with their
# instrumentation. Compiling a few test files as one unit does that work once per batch. The batch
# size bounds the memory of the largest compile (well under 2 GB under ASan) and keeps the rebuild
# after editing one file short; batches of 16 saved no compile time over 8 and raised the largest
# compile's memory by about a third. Test files compiled together share one translation unit, so
# their file-level names meet: a helper two files need belongs in a shared test header, not
# written twice; a file with helpers of its own under common names (Hex, ReadFile, a fixture's
# clock) keeps them in a namespace named after the file; a using-directive at file scope is seen by
# the files after it. New files join the batches without any change here. Other trees (release, fuzzing,
# constant-time) build no unity units; -DOMBREL_UNITY_TESTS=OFF compiles each test file alone.
if(OMBREL_SANITIZE OR OMBREL_TSAN)
  set(_ombrel_unity_default ON)
else()
  set(_ombrel_unity_default OFF)
endif()
option(OMBREL_UNITY_TESTS "Compile the test executables' sources in unity batches" ${_ombrel_unity_default})
set(OMBREL_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per unity batch")

# Unity compilation of the C++ libraries in the gcc test trees (ASan+UBSan, ThreadSanitizer), for the
# same reason as the tests': an instrumented compile of one library source spends most of its time
# parsing the standard library and the SDK's headers and emitting the same inline and template
# functions again (the driver library under ASan: about 470 CPU s file by file, 260 in batches of 8).
# Each batch is still compiled once per tree. The release build, which ships, keeps one unit per
# file; -DOMBREL_UNITY_LIBRARIES=ON turns them on in any tree, =OFF off. The rules for test files
# hold for library sources too: a helper of a common name in an anonymous namespace is named after
# its file so that two files of one batch never meet, and a file-scope using-directive or a macro is
# seen by the files after it. A source that cannot share a unit is marked SKIP_UNITY_BUILD_INCLUSION
# where ombrel_unity_libraries is called.
# The compiler cache still hits across checkouts: CMake's unity files name their sources by absolute
# path, so the first compile in a new checkout is a preprocessed-mode hit, the later ones direct hits.
# The fuzzing tree batches its C++ libraries too: the files a harness links alone, or whose functions a
# harness defines itself, are units of their own there (ombrel_fuzz_own_units), so each target's link
# takes from the libraries what it took file by file.
if(OMBREL_FUZZ)
  set(_ombrel_unity_default ON)
endif()
option(OMBREL_UNITY_LIBRARIES "Compile the C++ libraries' sources in unity batches" ${_ombrel_unity_default})
set(OMBREL_UNITY_LIBRARY_BATCH_SIZE 8 CACHE STRING "Library sources per unity batch")

# ombrel_unity_libraries(<target>...)
# Compiles the named static libraries in unity batches where OMBREL_UNITY_LIBRARIES is on; targets that
# a partial build (OMBREL_ONLY) leaves out are skipped.
function(ombrel_unity_libraries)
  if(NOT OMBREL_UNITY_LIBRARIES)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${OMBREL_UNITY_LIBRARY_BATCH_SIZE})
    # See the test executables above: gcc's guard for headers fires on every file of a unit but the first.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()

# Fuzzing time per target, as a percentage of the SECONDS each target asks for. libFuzzer runs every
# committed seed before it looks at the clock, so a shorter budget still replays all seeds (and the
# regressions run as before); it only shortens the mutation phase. `make test` lowers it on machines
# with fewer jobs, so the fuzz run takes about the same wall time everywhere.
set(OMBREL_FUZZ_TIME_PERCENT 100 CACHE STRING "Percentage of each fuzz target's SECONDS that ctest fuzzes for")

# ombrel_add_fuzz(<name> SOURCES ... [LINK ...] [INCLUDE ...] [SEEDS <dir>...] [REGRESSIONS <file>...]
#                 [SECONDS s] [MAX_LEN n] [INPUT_TIMEOUT s] [TEST_NAME n] [ARTIFACT_PREFIX p])
# A libFuzzer target: its harness linked against the fuzzing tree's libraries, run by ctest for
# SECONDS (20 by default, scaled by OMBREL_FUZZ_TIME_PERCENT) from the committed seeds, with inputs
# up to MAX_LEN bytes (4096 by default; 0 lets libFuzzer take the largest seed's size) (label
# "fuzz"). New inputs go to a corpus in the build tree, never into the sources. REGRESSIONS are kept
# finds, each run once more under a time limit far below the fuzz run's: an input that once timed
# out must stay fast, not merely not crash.
# Outside the fuzzing tree it does nothing.
# Committed seed folders hold hand-made seeds and merged corpora only: every tree's configure stops
# on one of more than OMBREL_FUZZ_MAX_SEEDS files, the mark of a fuzz run's output written into the
# sources (merge it with -merge=1 into a fresh folder instead).
set(OMBREL_FUZZ_MAX_SEEDS 2000)
function(ombrel_add_fuzz name)
  cmake_parse_arguments(ARG "" "SECONDS;MAX_LEN;INPUT_TIMEOUT;TEST_NAME;ARTIFACT_PREFIX"
    "SOURCES;LINK;INCLUDE;SEEDS;REGRESSIONS" ${ARGN})
  foreach(seeds IN LISTS ARG_SEEDS)
    file(GLOB_RECURSE seed_files LIST_DIRECTORIES false "${seeds}/*")
    list(LENGTH seed_files seed_count)
    if(seed_count GREATER OMBREL_FUZZ_MAX_SEEDS)
      message(FATAL_ERROR "${name}: ${seeds} holds ${seed_count} files, more than the "
        "${OMBREL_FUZZ_MAX_SEEDS} a committed seed folder may: merge it (-merge=1 into a fresh folder)")
    endif()
  endforeach()
  if(NOT OMBREL_FUZZ)
    return()
  endif()
  foreach(default SECONDS:20 MAX_LEN:4096 INPUT_TIMEOUT:10 TEST_NAME:${name}
                  ARTIFACT_PREFIX:${CMAKE_CURRENT_BINARY_DIR}/${name}-)
    string(REPLACE ":" ";" pair "${default}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    if(NOT DEFINED ARG_${key})
      set(ARG_${key} "${value}")
    endif()
  endforeach()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${OMBREL_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} Threads::Threads)
  if(ARG_INCLUDE)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
  endif()
  add_dependencies(ombrel_fuzz_targets ${name})

  # The mutation budget, scaled; never below 5 seconds (nor above what the target asks for).
  math(EXPR seconds "(${ARG_SECONDS} * ${OMBREL_FUZZ_TIME_PERCENT} + 99) / 100")
  if(seconds LESS 5)
    set(seconds 5)
  endif()
  if(seconds GREATER ARG_SECONDS)
    set(seconds ${ARG_SECONDS})
  endif()

  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  file(MAKE_DIRECTORY "${corpus}")
  set(max_len)
  if(ARG_MAX_LEN GREATER 0)
    set(max_len -max_len=${ARG_MAX_LEN})
  endif()
  add_test(NAME ${ARG_TEST_NAME}
    COMMAND ${name} -max_total_time=${seconds} ${max_len} -rss_limit_mb=2048
            -timeout=${ARG_INPUT_TIMEOUT} -print_final_stats=1 "-artifact_prefix=${ARG_ARTIFACT_PREFIX}"
            "${corpus}" ${ARG_SEEDS})
  # The run stops itself after its budget; the margin (on the unscaled SECONDS) covers start-up and
  # the seeds' first pass on a loaded machine.
  math(EXPR limit "${ARG_SECONDS} * 2 + 120")
  set_tests_properties(${ARG_TEST_NAME} PROPERTIES TIMEOUT ${limit} LABELS fuzz)
  if(ARG_REGRESSIONS)
    add_test(NAME ${ARG_TEST_NAME}_regressions COMMAND ${name} -timeout=3 -rss_limit_mb=2048 ${ARG_REGRESSIONS})
    set_tests_properties(${ARG_TEST_NAME}_regressions PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()

# _ombrel_select_sources(<who> <target> <base> KEEP|LEAVE|OWN <source>...)
# Of <target>'s sources under the folder <base>, keeps only the listed ones (KEEP) or all but them
# (LEAVE), or keeps all and compiles the listed ones outside the unity batches (OWN); sources
# elsewhere stay. The list holds paths from <base>; a listed source the target does
# not hold stops the configure, naming <who>, so the list cannot outlive a rename.
function(_ombrel_select_sources who target base mode)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kept)
  set(found)
  foreach(source IN LISTS sources)
    set(path "${source}")
    if(NOT IS_ABSOLUTE "${source}")
      set(path "${dir}/${source}")
    endif()
    cmake_path(IS_PREFIX base "${path}" NORMALIZE under)
    if(source MATCHES "^\\$<" OR NOT under)
      list(APPEND kept "${source}")
      continue()
    endif()
    cmake_path(NORMAL_PATH path)
    file(RELATIVE_PATH relative "${base}" "${path}")
    if(relative IN_LIST ARGN)
      list(APPEND found "${relative}")
      if(mode STREQUAL "KEEP")
        list(APPEND kept "${source}")
      elseif(mode STREQUAL "OWN")
        list(APPEND kept "${source}")
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    elseif(NOT mode STREQUAL "KEEP")
      list(APPEND kept "${source}")
    endif()
  endforeach()
  foreach(source IN LISTS ARGN)
    if(NOT source IN_LIST found)
      message(FATAL_ERROR "${who}: ${target} has no source ${source}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES "${kept}")
endfunction()

# ombrel_fuzz_leave_out(<library> <source>...)
# In the fuzzing tree, compiles <library> without the given sources (paths from the project root):
# members of a static library that no fuzz target's link pulls in change nothing in any target, yet
# each costs a compile with coverage and sanitizers. A harness that comes to need one fails to link
# with an undefined reference to it: take it off the list then. A source the library does not hold
# stops the configure, so the list cannot outlive a rename. Elsewhere it does nothing.
function(ombrel_fuzz_leave_out library)
  if(OMBREL_FUZZ AND TARGET ${library})
    _ombrel_select_sources(ombrel_fuzz_leave_out ${library} "${PROJECT_SOURCE_DIR}" LEAVE ${ARGN})
  endif()
endfunction()

# ombrel_fuzz_own_units(<library> <source>...)
# In the fuzzing tree, where the C++ libraries are compiled in unity batches, compiles the given
# sources of <library> (paths from the project root) as units of their own: the files a harness's
# link takes alone from the library, and the files whose functions a harness defines itself (a
# stubbed logger, allocator or random source). In a batch, such a file would bring its batch-mates
# into the link, and with them their references (the driver's wide-text unit, which no reader's
# harness links) or second definitions of the harness's own functions. A target whose link meets
# either fails with an undefined or duplicate symbol: give the file its own unit here then. A source
# the library does not hold stops the configure. Elsewhere it does nothing.
function(ombrel_fuzz_own_units library)
  if(OMBREL_FUZZ AND OMBREL_UNITY_LIBRARIES AND TARGET ${library})
    _ombrel_select_sources(ombrel_fuzz_own_units ${library} "${PROJECT_SOURCE_DIR}" OWN ${ARGN})
  endif()
endfunction()

# ombrel_tsan_keep(<test target> SOURCES <file>... [FILTER <gtest filter>])
# In the ThreadSanitizer tree, builds the test executable from just the listed test files (paths from
# the calling folder): those with cases that start threads or hand work to executors, event loops or
# callbacks on other threads. The target's other files in its folder are left out (a single-threaded
# case gives ThreadSanitizer nothing to find, and under it costs several times its normal run);
# shared support files from elsewhere stay. FILTER, a GoogleTest filter, narrows a kept file that
# mixes both kinds to its threaded suites. A listed file the target does not hold stops the
# configure, so the list cannot outlive a rename. Elsewhere it does nothing.
function(ombrel_tsan_keep target)
  if(NOT OMBREL_TSAN OR NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "" "FILTER" "SOURCES" ${ARGN})
  get_target_property(dir ${target} SOURCE_DIR)
  _ombrel_select_sources(ombrel_tsan_keep ${target} "${dir}" KEEP ${ARG_SOURCES})
  if(ARG_FILTER)
    # The executable's ctest entry, or each of its shards'.
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(name IN LISTS tests)
      if(name STREQUAL target OR name MATCHES "^${target}_[0-9]+$")
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=${ARG_FILTER}")
      endif()
    endforeach()
  endif()
endfunction()

# ombrel_add_library(<target> SOURCES ... [PUBLIC_LINK ...] [PRIVATE_LINK ...])
# A static library with its public headers under <folder>/include.
function(ombrel_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINK;PRIVATE_LINK;PUBLIC_INCLUDE;PRIVATE_INCLUDE" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${OMBREL_WARNINGS})
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  endif()
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${target} PUBLIC ${ARG_PUBLIC_INCLUDE})
  endif()
  if(ARG_PRIVATE_INCLUDE)
    target_include_directories(${target} PRIVATE ${ARG_PRIVATE_INCLUDE})
  endif()
  if(ARG_PUBLIC_LINK)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINK})
  endif()
  if(ARG_PRIVATE_LINK)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LINK})
  endif()
endfunction()

# ombrel_add_test(<target> SOURCES ... LINK ... [LABELS ...] [TIMEOUT s] [SHARDS n])
# One GoogleTest executable, registered with ctest as one test (or n shards).
function(ombrel_add_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LINK;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY OMBREL_TEST_TARGETS ${target})
  # No test process reaches the machine's instance-metadata service. The guard is compiled once
  # per tree and its object linked into every test executable.
  if(NOT TARGET ombrel_no_metadata_service)
    add_library(ombrel_no_metadata_service OBJECT "${PROJECT_SOURCE_DIR}/tests/support/NoMetadataService.cpp")
    target_compile_options(ombrel_no_metadata_service PRIVATE ${OMBREL_WARNINGS})
    set_target_properties(ombrel_no_metadata_service PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:ombrel_no_metadata_service>)
  target_compile_options(${target} PRIVATE ${OMBREL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  # The ThreadSanitizer tree builds the libraries at -O1, where its runs spend their time; the test
  # files themselves are compiled at -O0: optimising GoogleTest's and GoogleMock's templates nearly
  # doubles their compile and saves nothing measurable in the runs. Every access stays instrumented.
  if(OMBREL_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # Under ASan+UBSan the test files themselves skip three of the undefined-behaviour checks: null
  # pointers (a real dereference still stops under ASan), alignment and dynamic types; and the
  # scope tracking of their locals. GoogleTest's assertion and fixture expansions put the first on
  # nearly every access and call and make thousands of scoped temporaries: together they were
  # about 45 % of an instrumented test file's compile. The libraries under test (and the driver the
  # integration tests load) keep every check; the test files keep the heap, stack and global
  # bounds checks and the rest of UBSan.
  if(OMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment,vptr
      -fno-sanitize-address-use-after-scope)
  endif()
  if(OMBREL_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${OMBREL_UNITY_BATCH_SIZE})
    # gcc warns of a class with a base in an anonymous namespace unless it is defined in the main
    # file, a guard for headers; in a unity unit every test file's fixtures and tests are included.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # A test's TIMEOUT is its time on a quiet machine with room to spare; sanitized builds on a
  # small, busy CI machine run several times slower, and a timeout is a guard against hangs,
  # not a speed check.
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${OMBREL_TEST_TIMEOUT_SCALE}")
  # The fuzzing and constant-time trees build and register their own targets only.
  if(OMBREL_FUZZ OR OMBREL_CT)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(OMBREL_TSAN)
    if(NOT target IN_LIST OMBREL_TSAN_TESTS)
      return()
    endif()
    add_dependencies(ombrel_tsan_tests ${target})
    list(APPEND ARG_LABELS tsan)
  endif()
  # Each test is labelled with the top folder it sits in (crt, lib, src, ...), so that ctest's
  # summary gives the time spent per area.
  file(RELATIVE_PATH _area "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" _area "${_area}")
  if(_area AND NOT _area MATCHES "^\\.\\.")
    list(APPEND ARG_LABELS ${_area})
  endif()
  set(_env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp;OMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};OMBREL_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENVIRONMENT}")
  # A large executable runs as several ctest entries, each a GoogleTest shard in a
  # process of its own: ctest spreads them over the cores and each keeps its own timeout.
  if(ARG_SHARDS AND ARG_SHARDS GREATER 1)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/ShardedChildren.cpp")
    math(EXPR _last "${ARG_SHARDS} - 1")
    foreach(_shard RANGE ${_last})
      set(_name ${target}_${_shard})
      add_test(NAME ${_name} COMMAND ${target})
      set_tests_properties(${_name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${_env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_shard}")
      if(ARG_LABELS)
        set_tests_properties(${_name} PROPERTIES LABELS "${ARG_LABELS}")
      endif()
    endforeach()
    return()
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_env}")
  if(ARG_LABELS)
    set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(target IN_LIST OMBREL_WAITING_TESTS)
    set_property(TEST ${target} APPEND PROPERTY LABELS waits)
  endif()
endfunction()

# ombrel_add_width_tests(<prefix> SOURCES ...)
# The same tests once per SQLWCHAR width, <prefix>_utf32 and <prefix>_utf16: each
# links the exported entry points of that width (compiled once per tree), so
# in-process fakes installed behind the driver are reached through the real exports.
function(ombrel_add_width_tests prefix)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  foreach(width 32 16)
    if(width EQUAL 16)
      set(utf16 1)
    else()
      set(utf16 0)
    endif()
    ombrel_add_test(${prefix}_utf${width}
      SOURCES ${ARG_SOURCES} ${OMBREL_EXPORT_OBJECTS_UTF${width}}
      LINK ombrel_driver ombrel_wide_utf${width})
    if(TARGET ${prefix}_utf${width})
      target_compile_definitions(${prefix}_utf${width} PRIVATE OMBREL_WIDE_UTF16=${utf16})
    endif()
  endforeach()
endfunction()

find_package(Threads REQUIRED)

# A program that loads a sanitized driver without being sanitized itself (a
# driver manager's application): built without the sanitizers. `preload_var`
# receives the runtimes to preload into it (empty without the sanitizers).
function(ombrel_unsanitized_client target preload_var)
  set(preload "")
  if(OMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(preload "${asan} ${ubsan}")
  endif()
  set(${preload_var} "${preload}" PARENT_SCOPE)
endfunction()
