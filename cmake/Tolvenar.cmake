# Helpers shared by every library: one static library per layer, its tests
# beside the sources, compiled into one test program per layer.

set(TOLVENAR_WARNINGS -Wall -Wextra)

# Unity builds: a library's and a test program's sources compile in batches,
# one unit a batch, so that the templates their headers share (the runtime's
# channels, Asio's machinery, the message variants) are instantiated and
# optimised once a batch rather than once a file. 0 compiles file by file.
set(TOLVENAR_UNITY_BATCH 8 CACHE STRING "Sources per unity unit (0: no unity build)")

# A sanitized unity unit takes up to about 2.5 GB to compile, a plain one
# about half: ninja runs as many compilations at once as the memory holds,
# whatever the number of cores.
if(TOLVENAR_SANITIZE OR TOLVENAR_FUZZ)
  set(mib_per_compile 2600)
else()
  set(mib_per_compile 1300)
endif()
cmake_host_system_information(RESULT total_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR compile_jobs "${total_mib} / ${mib_per_compile}")
if(compile_jobs LESS 1)
  set(compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS compile=${compile_jobs})
set(CMAKE_JOB_POOL_COMPILE compile)

# tolvenar_unity(<target> <sources...>)
# A unit that includes X11's or ldns's headers stays alone: their macros
# (None, Status, BadValue; true and false) would change the units after it in
# the batch. GCC takes the sources of a unity unit for headers and would warn
# of every template instantiated with a file-local type.
function(tolvenar_unity target)
  if(NOT TOLVENAR_UNITY_BATCH GREATER 0)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOLVENAR_UNITY_BATCH})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(src ${ARGN})
    file(STRINGS ${src} alone_includes REGEX "^#include [<\"](X11/|GL/glx|GLFW/glfw3native|ldns/|video/x11_|testing/x_recording_window|platform/x_injection_test_support)")
    if(alone_includes)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tolvenar_path_definition(<target> <macro> <path>)
# Defines <macro> as the quoted <path> only in the target's sources that name
# it. Absolute paths differ between checkouts, so every other unit keeps one
# compile line wherever it is built and ccache serves it from the cache. The
# sources are read when CMake configures: a unit that starts using the macro
# needs the build configured again.
function(tolvenar_path_definition target macro path)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src ${srcs})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    file(READ ${src} text)
    string(FIND "${text}" "${macro}" at)
    if(NOT at EQUAL -1)
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target} APPEND PROPERTY
                   COMPILE_DEFINITIONS "${macro}=\"${path}\"")
    endif()
  endforeach()
endfunction()

# tolvenar_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [TEST_LOCK <resource>]
#                  [LOCKED_TESTS <gtest filter>] [HEAVY_TESTS <gtest filter>]
#                  [FUZZ_ALONE [FUZZ_SOURCES <files...>] FUZZ_DEPS <targets...>])
# TEST_LOCK keeps the layer's tests from running at the same time as any
# other test holding that resource (one PulseAudio null sink, one X screen);
# with LOCKED_TESTS only the tests that filter matches take it; HEAVY_TESTS
# (with LOCKED_TESTS only) take two of ctest's slots each. FUZZ_ALONE
# builds each fuzz target from its decoder's own source (<stem>.cpp beside
# <stem>_fuzz.cpp), the FUZZ_SOURCES it calls (under src/) and FUZZ_DEPS
# rather than the whole library, so that the fuzz build does not compile a
# large library, and the tiers below it, for one small decoder.
# Sources are every .cpp/.c under <dir>/src except *_test.cpp and *_fuzz.cpp.
function(tolvenar_library name)
  cmake_parse_arguments(ARG "FUZZ_ALONE" "TEST_LOCK;LOCKED_TESTS;HEAVY_TESTS" "DEPS;TEST_DEPS;FUZZ_DEPS;FUZZ_SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TOLVENAR_WARNINGS}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tolvenar_unity(${name} ${srcs})

  if(TOLVENAR_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_compile_options(${name}_tests PRIVATE ${TOLVENAR_WARNINGS})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
      tolvenar_unity(${name}_tests ${tests})
      tolvenar_path_definition(${name}_tests TOLVENAR_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
      set(props TIMEOUT 300)
      # Listing the tests starts the sanitized program, which takes seconds
      # on a loaded machine: the default 5 s would fail the whole run.
      set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
      # A heavy test takes two of ctest's slots: a program on its own X
      # server draws every frame in software, and a run of them at once on
      # a small machine would starve each one past its timeout.
      set(heavy PROCESSORS 2)
      if(ARG_TEST_LOCK AND ARG_LOCKED_TESTS)
        set(others "${ARG_LOCKED_TESTS}")
        if(ARG_HEAVY_TESTS)
          string(APPEND others ":${ARG_HEAVY_TESTS}")
          gtest_discover_tests(${name}_tests ${discovery} TEST_FILTER "${ARG_HEAVY_TESTS}-${ARG_LOCKED_TESTS}"
                               PROPERTIES ${props} ${heavy})
        endif()
        gtest_discover_tests(${name}_tests ${discovery} TEST_FILTER "-${others}" PROPERTIES ${props})
        # The locked tests run one at a time: each may take the slots of two.
        gtest_discover_tests(${name}_tests ${discovery} TEST_FILTER "${ARG_LOCKED_TESTS}"
                             PROPERTIES ${props} ${heavy} RESOURCE_LOCK ${ARG_TEST_LOCK})
      else()
        if(ARG_TEST_LOCK)
          list(APPEND props RESOURCE_LOCK ${ARG_TEST_LOCK})
        endif()
        gtest_discover_tests(${name}_tests ${discovery} PROPERTIES ${props})
      endif()
    endif()
  endif()

  # libFuzzer targets (clang only): <stem>_fuzz.cpp beside its decoder, seeds
  # in fuzz_seeds/<stem>/ beside it. Each runs as a test for a fixed time; a
  # crash, leak, sanitizer report or memory blow-up fails it.
  if(TOLVENAR_FUZZ)
    file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*_fuzz.cpp)
    foreach(src ${fuzzers})
      get_filename_component(stem ${src} NAME_WE)
      get_filename_component(dir ${src} DIRECTORY)
      if(ARG_FUZZ_ALONE)
        string(REGEX REPLACE "_fuzz$" "" decoder ${stem})
        list(TRANSFORM ARG_FUZZ_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/ OUTPUT_VARIABLE called)
        add_executable(${stem} ${src} ${dir}/${decoder}.cpp ${called})
        target_include_directories(${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${stem} PRIVATE ${ARG_FUZZ_DEPS})
      else()
        add_executable(${stem} ${src})
        target_link_libraries(${stem} PRIVATE ${name})
      endif()
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      add_dependencies(fuzzers ${stem})
      set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/${stem})
      set(seeds "")
      if(EXISTS ${dir}/fuzz_seeds/${stem})
        set(seeds "'${dir}/fuzz_seeds/${stem}'")
      endif()
      add_test(NAME ${stem}
        COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${stem}>' -max_total_time=${TOLVENAR_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 '${work}' ${seeds}")
      set_tests_properties(${stem} PROPERTIES LABELS fuzz TIMEOUT 300)
    endforeach()
  endif()
endfunction()
