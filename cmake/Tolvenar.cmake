# Helpers shared by every library: one static library per layer, its tests
# beside the sources, compiled into one test program per layer.

set(TOLVENAR_WARNINGS -Wall -Wextra)

# tolvenar_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>])
# Sources are every .cpp/.c under <dir>/src except *_test.cpp and *_fuzz.cpp.
function(tolvenar_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TOLVENAR_WARNINGS}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})

  if(TOLVENAR_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_compile_options(${name}_tests PRIVATE ${TOLVENAR_WARNINGS})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE
        TOLVENAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
