# Coverage-guided fuzz targets (libFuzzer) and the reproducer test.
#
# QUELT_FUZZ=ON (clang only) instruments the engine and the host core with
# libFuzzer coverage, AddressSanitizer and UndefinedBehaviorSanitizer, and
# builds two targets:
#   quelt-fuzz-request  whole requests through the executable's own path
#   quelt-fuzz-direct   sources and projects straight into compileModule,
#                       compileProject and execute, in one long-lived engine
# tests/fuzz/ci.sh and tests/fuzz/run.sh configure a build-fuzz folder with it.

option(QUELT_FUZZ "Build the libFuzzer targets (clang; instruments the engine and the host)" OFF)

# The response check of the request target as a tool, and every stored
# reproducer request piped through the product executable: one sound
# response line each. Part of every ordinary build.
add_executable(quelt-response-check
  tests/fuzz/check_response_main.cpp tests/fuzz/response_check.cpp tests/fuzz/json_tree.cpp)
target_include_directories(quelt-response-check PRIVATE tests/fuzz)
target_compile_options(quelt-response-check PRIVATE ${QUELT_WARNINGS})
if(QUELT_TESTS)
  add_test(NAME fuzz-reproducers
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/fuzz/check-reproducers.sh"
            "$<TARGET_FILE:quelt-native>" "$<TARGET_FILE:quelt-response-check>"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(fuzz-reproducers PROPERTIES LABELS "e2e;host;fuzz" TIMEOUT 600)
  # The check itself: real responses pass, broken lines are refused.
  add_test(NAME fuzz-response-check
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/fuzz/check-response-check.sh" "$<TARGET_FILE:quelt-response-check>"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(fuzz-response-check PROPERTIES LABELS "fuzz")
endif()

if(NOT QUELT_FUZZ)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUELT_FUZZ needs clang for C and C++ (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
endif()
if(NOT TARGET quickjs OR NOT EXISTS "${QUELT_QUICKJS_DIR}/quickjs.c")
  message(WARNING "QUELT_FUZZ: the engine comes from the system and is not instrumented")
endif()

set(QUELT_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# -UNDEBUG: the engine's own assertions (its object and memory accounting
# at teardown among them) stay on.
set(QUELT_FUZZ_COMPILE ${QUELT_FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link -g -UNDEBUG)

# The engine and the host core carry coverage and sanitizer checks; every
# program that links the engine links the sanitizer runtimes with it.
get_target_property(quelt_quickjs_imported quickjs IMPORTED)
if(NOT quelt_quickjs_imported)
  target_compile_options(quickjs PRIVATE ${QUELT_FUZZ_COMPILE})
  target_link_options(quickjs INTERFACE -fsanitize=address,undefined)
endif()
target_compile_options(quelt_host_core PRIVATE ${QUELT_FUZZ_COMPILE})
target_link_options(quelt_host_core INTERFACE -fsanitize=address,undefined)

# Shared by both targets: the embedded units, the JSON tree, the outcome
# counters, the request mutator and the response check.
add_library(quelt_fuzz_support STATIC
  host/embedded_registry.cpp
  "${QUELT_UNITS_CPP}"
  tests/fuzz/json_tree.cpp
  tests/fuzz/outcome_counters.cpp
  tests/fuzz/request_mutator.cpp
  tests/fuzz/response_check.cpp)
target_include_directories(quelt_fuzz_support PUBLIC tests/fuzz tools)
target_link_libraries(quelt_fuzz_support PUBLIC quelt_host_core)
target_compile_options(quelt_fuzz_support PRIVATE ${QUELT_FUZZ_COMPILE} ${QUELT_WARNINGS})

foreach(target request direct)
  add_executable(quelt-fuzz-${target} tests/fuzz/${target}_target.cpp)
  target_link_libraries(quelt-fuzz-${target} PRIVATE quelt_fuzz_support)
  target_compile_options(quelt-fuzz-${target} PRIVATE ${QUELT_FUZZ_COMPILE} ${QUELT_WARNINGS})
  target_link_options(quelt-fuzz-${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
target_compile_definitions(quelt-fuzz-direct PRIVATE
  QUELT_FUZZ_DRIVER="${PROJECT_SOURCE_DIR}/tests/fuzz/direct-driver.mjs")
