# Shared build rules: warnings, sanitizers and the helpers every component uses.

if(SPOKEWRIGHT_SANITIZE OR SPOKEWRIGHT_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(SPOKEWRIGHT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SPOKEWRIGHT_FUZZ needs clang (set CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # Every library gets coverage instrumentation; only fuzz targets link the libFuzzer main. The
  # sanitizer unit tests share this tree, so the libraries are compiled once for both.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on the C++20 concepts feature level, which clang implements
  # (conditionally trivial special members) but does not yet advertise.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()

set(SPOKEWRIGHT_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The gcc build holds the line on warnings; clang's extra ones must not stop the sanitizer tree.
  set(SPOKEWRIGHT_WARNINGS -Wall -Wextra)
endif()

find_package(fmt REQUIRED)

# Our own code: warnings are errors.
function(spokewright_defaults target)
  target_compile_options(${target} PRIVATE ${SPOKEWRIGHT_WARNINGS})
endfunction()

# The test programs' own code (cases, assertions, GoogleTest) is compiled without optimisation: at the
# build type's level it took half of the release tree's compile time, while what the tests check, the
# libraries they link, keeps the build type's flags.
set(SPOKEWRIGHT_TEST_CODE_OPTIONS -O0 CACHE STRING "Compile options of the test programs' own sources")

# Every test program and what its tests run: the sanitizer tree builds only this, for its tests alone.
if(SPOKEWRIGHT_BUILD_TESTS)
  add_custom_target(spokewright-tests)
endif()

# spokewright_test(NAME SOURCES a.cpp ... LIBS lib ...)
# One test program is one CTest test. Tests may write fuzz seeds under SPOKEWRIGHT_CORPUS_DIR.
function(spokewright_test name)
  if(NOT SPOKEWRIGHT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  add_dependencies(spokewright-tests ${name})
  spokewright_defaults(${name})
  target_compile_options(${name} PRIVATE ${SPOKEWRIGHT_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} spokewright_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SPOKEWRIGHT_CORPUS_DIR=${CMAKE_BINARY_DIR}/corpus;SPOKEWRIGHT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# spokewright_bench(NAME SOURCES a.cpp ... LIBS lib ...)
function(spokewright_bench name)
  if(NOT SPOKEWRIGHT_BUILD_BENCH OR SPOKEWRIGHT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  spokewright_defaults(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/common)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# spokewright_fuzz(NAME SOURCES a.cpp ... LIBS lib ...): a libFuzzer target; its seeds come from
# ${build}/corpus/NAME of the normal build, written there by the tests.
function(spokewright_fuzz name)
  if(NOT SPOKEWRIGHT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  spokewright_defaults(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  add_dependencies(fuzz-targets ${name})
endfunction()

# PkgConfig::SQUISH, libsquish for tests and benchmarks only. Debian's libsquish.pc has an empty
# prefix, so it names "/include" as its include folder; folders that do not exist are dropped (the
# header lies on the default path).
function(spokewright_find_squish)
  if(TARGET PkgConfig::SQUISH)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQUISH REQUIRED IMPORTED_TARGET GLOBAL libsquish)
  get_target_property(dirs PkgConfig::SQUISH INTERFACE_INCLUDE_DIRECTORIES)
  set(kept "")
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY "${dir}")
      list(APPEND kept "${dir}")
    endif()
  endforeach()
  set_property(TARGET PkgConfig::SQUISH PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${kept}")
endfunction()
