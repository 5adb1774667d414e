# The store's checks: the assertion harness and the two check programs, the
# integrity checker, the harness tests, the crash-point and I/O-error tests,
# and the corrupted-file fuzz target. Included at the end of this folder's
# CMakeLists.txt, after the `vesk` library and VESK_SOURCES are defined.

# The integrity checker belongs to the store's internal layer.
target_sources(vesk PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/vesk_integrity.cpp)

# veskcheck_int: the store's own source compiled together with its checks.
add_executable(veskcheck_int veskcheck_int.cpp ${VESK_SOURCES})
target_include_directories(veskcheck_int PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(veskcheck_int PRIVATE cxx_std_23)
block_warnings(veskcheck_int)

# veskcheck: the public operations only, from C.
add_executable(veskcheck veskcheck.c)
target_link_libraries(veskcheck PRIVATE vesk)
block_warnings(veskcheck)

block_add_fuzzer(fuzz_vesk_files
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_vesk_files.cpp
                 LIBS vesk
                 CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)

if(NOT BUILD_TESTING)
  return()
endif()

# Each check program runs in a fresh temporary directory; its exit status,
# its report's lines and its exact last line are asserted.
set(_vesk_run_program ${CMAKE_CURRENT_SOURCE_DIR}/tests/harness_run_program.cmake)
add_test(NAME veskcheck_int.report
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:veskcheck_int>
                 -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/tests/harness_veskcheck_int_expected.txt
                 "-DFILES=super;index;data" -P ${_vesk_run_program})
add_test(NAME veskcheck.report
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:veskcheck>
                 -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/tests/harness_veskcheck_expected.txt
                 "-DFILES=tolvaren.db.super;tolvaren.db.index;tolvaren.db.data;lambda.db.super;lambda.db.index;lambda.db.data;accelerator.db.super;accelerator.db.index;accelerator.db.data;hestrin.db.super;hestrin.db.index;hestrin.db.data"
                 -P ${_vesk_run_program})

# Tiny programs built with the harness, run by the harness tests.
add_executable(vesk_harness_sample_continue tests/harness_sample_continue.c)
add_executable(vesk_harness_sample_terminate tests/harness_sample_terminate.cpp)
foreach(_sample vesk_harness_sample_continue vesk_harness_sample_terminate)
  target_include_directories(${_sample} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  block_warnings(${_sample})
endforeach()
block_add_gtest(vesk_harness_test SOURCES tests/harness_test.cpp)
target_compile_definitions(vesk_harness_test PRIVATE
  HARNESS_SAMPLE_CONTINUE="$<TARGET_FILE:vesk_harness_sample_continue>"
  HARNESS_SAMPLE_TERMINATE="$<TARGET_FILE:vesk_harness_sample_terminate>")
add_dependencies(vesk_harness_test vesk_harness_sample_continue vesk_harness_sample_terminate)

# Crash points and I/O errors, each with the integrity checker after every
# interrupted operation; and the checker's own cases.
block_add_gtest(vesk_crash_test
  SOURCES tests/crash_support.cpp tests/crash_points_test.cpp tests/crash_io_errors_test.cpp
          tests/crash_integrity_test.cpp
  LIBS vesk
  PROPERTIES PROPERTIES TIMEOUT 600)
