# Shared build helpers for the blocks. Each block's CMakeLists.txt uses these
# to declare warnings, tests, fuzz targets and install rules the same way.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(BLOCKS_WERROR "Treat compiler warnings as errors" "$ENV{CI}")
option(BLOCKS_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(BLOCKS_BENCH "Build the benchmarks when Google Benchmark is found" ON)

set(BLOCKS_WARNINGS -Wall -Wextra -Wpedantic)
if(BLOCKS_WERROR)
  list(APPEND BLOCKS_WARNINGS -Werror)
endif()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(BLOCKS_BENCH)
  find_package(benchmark QUIET)
endif()

# block_warnings(<target>...): the project's warning set on the given targets.
function(block_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${BLOCKS_WARNINGS})
  endforeach()
endfunction()

# block_add_gtest(<name> SOURCES <files> [LIBS <targets>] [ARGS ...])
# A GoogleTest executable whose cases are discovered into CTest.
function(block_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  block_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${ARG_PROPERTIES})
endfunction()

# block_add_benchmark(<name> SOURCES <files> [LIBS <targets>])
# Built whenever Google Benchmark is installed; never run by the test suite.
function(block_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  block_warnings(${name})
endfunction()

# block_add_fuzzer(<name> SOURCES <files> [LIBS <targets>] CORPUS <dir>)
# A libFuzzer target, built only in the fuzz preset. Each target leaves a
# fuzzers-<name>.txt ("executable<TAB>seed corpus") in the build tree so that
# scripts/run-fuzzers finds and runs them all.
function(block_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT BLOCKS_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers-${name}.txt
       CONTENT "$<TARGET_FILE:${name}>\t${ARG_CORPUS}\n")
endfunction()

# block_install_library(<target> PACKAGE <name> [HEADERS <files>]
#                       [HEADER_DESTINATION <subdir>] [DESCRIPTION <text>]
#                       [TARGETS <more targets>])
# Installs the library with its headers, an exported CMake package
# (find_package(<name>) gives <name>::<target>) and a pkg-config file.
function(block_install_library target)
  cmake_parse_arguments(ARG "" "PACKAGE;HEADER_DESTINATION;DESCRIPTION" "HEADERS;TARGETS" ${ARGN})
  set(package ${ARG_PACKAGE})
  if(NOT package)
    set(package ${target})
  endif()
  set(header_dir ${CMAKE_INSTALL_INCLUDEDIR})
  if(ARG_HEADER_DESTINATION)
    set(header_dir ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_HEADER_DESTINATION})
  endif()
  install(TARGETS ${target} ${ARG_TARGETS}
          EXPORT ${package}Targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(ARG_HEADERS)
    install(FILES ${ARG_HEADERS} DESTINATION ${header_dir})
  endif()
  install(EXPORT ${package}Targets
          NAMESPACE ${package}::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  set(BLOCK_PACKAGE ${package})
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package})

  set(PC_NAME ${package})
  set(PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(PC_LIB ${target})
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(output_name)
    set(PC_LIB ${output_name})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${package}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${package}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# block_add_consumer_test(<name> PROJECT <dir> [ARGS <cache args>])
# Installs the whole build into a temporary prefix, then configures, builds
# and runs the small consumer project in <dir> against it with find_package.
# The consumer project must build an executable named "consumer". It is built
# with this build's compilers and flags (sanitizers included).
function(block_add_consumer_test name)
  cmake_parse_arguments(ARG "" "PROJECT" "ARGS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPROJECT_DIR=${ARG_PROJECT}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   "-DEXTRA_ARGS=${ARG_ARGS}"
                   "-DCONSUMER_C_COMPILER=${CMAKE_C_COMPILER}"
                   "-DCONSUMER_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
                   "-DCONSUMER_C_FLAGS=${CMAKE_C_FLAGS}"
                   "-DCONSUMER_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
                   "-DCONSUMER_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/consumer_test.cmake)
  # Installs share the build tree's install manifest, so run them one at a time.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK install_prefix LABELS install)
endfunction()
