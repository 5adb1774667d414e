# The one way to declare a block's targets. A block's CMakeLists.txt starts
# with block_declare(<name>) and then reads as a list of these calls:
#
#   block_declare(<name> [NEEDS <block>...])    the block, its label and test prefix
#   block_library(<target> ...)                 a library, its public headers, install,
#                                               export and pkg-config file
#   block_program(<target> ...)                 a program (INSTALL for console tools)
#   block_check_program(<target> ...)           a program of checks for the check runner
#   block_test(<target> ...)                    a GoogleTest suite, discovered into CTest
#   block_check(<name> PROGRAM <target> ...)    run a program, assert its status and report
#   block_benchmark(<target> ...)               a benchmark program, in <build>/bench/
#   block_fuzzer(<target> ...)                  a libFuzzer target (fuzz preset)
#   block_consumer_test(PROJECT <dir>)          the installed package used by a project
#   block_header_reach_test(<library> ...)      callers reach the public headers only
#   block_script_test(<name> SCRIPT <file>)     a CMake script that checks a build product
#
# Every test a block declares is named "<block>.<...>" and carries the label
# <block>, so `ctest -R '^vesk\.'` and `ctest -L vesk` select the same tests.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(BLOCKS_WERROR "Treat compiler warnings as errors" "$ENV{CI}")
option(BLOCKS_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(BLOCKS_BENCH "Build the benchmark programs" ON)

# Every fuzz target and what it links, and nothing else: the fuzz preset
# builds this alone, since a fuzz build never runs the programs and tools.
if(BLOCKS_FUZZ)
  add_custom_target(fuzzers)
endif()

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
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: the benchmarks are left out (scripts/setup installs it)")
  endif()
endif()

# Where every benchmark program lands, whichever block it measures.
set(BLOCKS_BENCH_DIR ${PROJECT_BINARY_DIR}/bench)

# block_add(<name>): adds the block's folder once, whoever asks first (the
# top-level list or a block that needs it).
function(block_add name)
  get_property(added GLOBAL PROPERTY BLOCKS_ADDED)
  if(name IN_LIST added)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY BLOCKS_ADDED ${name})
  add_subdirectory(${PROJECT_SOURCE_DIR}/${name} ${PROJECT_BINARY_DIR}/${name})
endfunction()

# block_declare(<name> [NEEDS <block>...])
# Opens a block: the blocks it needs are added first (so configuring one block
# alone pulls in what it uses), and its tests get the label <name>.
macro(block_declare name)
  cmake_parse_arguments(_BLOCK "" "" "NEEDS" ${ARGN})
  foreach(_needed IN LISTS _BLOCK_NEEDS)
    block_add(${_needed})
  endforeach()
  set(BLOCK_NAME ${name})
  set_property(DIRECTORY PROPERTY LABELS ${name})
endmacro()

# block_warnings(<target>...): the project's warning set on the given targets.
function(block_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${BLOCKS_WARNINGS})
  endforeach()
endfunction()

# block_library(<target> [STATIC|SHARED|OBJECT|INTERFACE] SOURCES <files>...
#               [HEADERS <files>... BASE_DIR <dir>] [INSTALL_SUBDIR <dir>]
#               [INCLUDE_ROOT <dir>] [PRIVATE_INCLUDES <dirs>...] [LINK <targets>...]
#               [DEFINES <defs>...] [COMPILE_OPTIONS <options>...]
#               [PIC] [HIDDEN] [SOVERSION <n>] [VERSION <x.y.z>]
#               [OUTPUT_NAME <name>] [OUTPUT_DIR <dir>]
#               [TEST_VARIANT_OF <libraries>...]
#               [PACKAGE <name> [DESCRIPTION <text>] [ALSO <targets>...]
#                [REQUIRES_PRIVATE <pkg-config modules>...]]
#               [C_API | CXX_STANDARD <17|20|23>])
#
# HEADERS are the library's public headers. Callers include each one by its
# path below BASE_DIR, prefixed by INSTALL_SUBDIR: <INSTALL_SUBDIR/path>.
# That holds for installed callers (the headers install there) and for
# callers in the build tree, which get an include folder of their own holding
# one forwarding header per public header and nothing else, so that the
# folders the sources live in, and the private headers beside them, stay off
# every caller's include path. INCLUDE_ROOT installs the headers one folder
# down, include/INCLUDE_ROOT/, which installed callers get on their include
# path instead of include/ (for headers with names too plain for include/).
# PRIVATE_INCLUDES reach the library's own sources and, through the
# <target>_internal interface target, the block's own tests, fuzz targets and
# check programs; nothing else sees them.
#
# PIC compiles position-independent code (a static library linked into a
# shared object or a PIE). HIDDEN exports only what the sources mark for
# export (their export macro). SOVERSION gives a shared library its soname
# version, VERSION the file's full version.
# OUTPUT_NAME names the file (a static and a shared build of one library
# share a name); OUTPUT_DIR puts it in a folder of its own.
#
# TEST_VARIANT_OF makes a test-only build of the given libraries of the
# block: their sources, public headers, private includes, definitions and
# links, plus what this call adds (a seam source, a definition that turns
# on a fault or a smaller limit). It is built only when a test or a fuzz
# target links it, static unless told otherwise, and never installed.
#
# PACKAGE installs the library (and the ALSO targets) with its headers, an
# exported CMake package (find_package(<name>) gives <name>::<target>) and a
# pkg-config file. C_API marks a library whose headers are C: a static one
# then names the C++ runtime it needs, so that a C program links it with
# find_package or `pkg-config --libs` alone. REQUIRES_PRIVATE names the
# pkg-config modules a library links in privately (an optional dependency
# found at configure time): `pkg-config --static --libs` then adds them.
#
# A library's callers get the language level its public headers need and no
# more (the sources themselves are C++23 and C11): C99 for a C_API library,
# which asks nothing of a C++ caller, and otherwise the C++ standard
# CXX_STANDARD names, 23 unless given. A C++ header below its standard stops
# at its guard with an #error that names it.
function(block_library target)
  cmake_parse_arguments(ARG "STATIC;SHARED;OBJECT;INTERFACE;C_API;PIC;HIDDEN"
                        "BASE_DIR;INSTALL_SUBDIR;INCLUDE_ROOT;PACKAGE;DESCRIPTION;SOVERSION;VERSION;OUTPUT_NAME;OUTPUT_DIR;CXX_STANDARD"
                        "SOURCES;HEADERS;PRIVATE_INCLUDES;LINK;DEFINES;COMPILE_OPTIONS;ALSO;TEST_VARIANT_OF;REQUIRES_PRIVATE"
                        ${ARGN})
  set(exclude "")
  if(ARG_TEST_VARIANT_OF)
    _block_variant_arguments(${target} ${ARG_TEST_VARIANT_OF})
    # Built only when a test or fuzz target links it.
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(kind "")
  foreach(k STATIC SHARED OBJECT INTERFACE)
    if(ARG_${k})
      set(kind ${k})
    endif()
  endforeach()
  if(ARG_TEST_VARIANT_OF AND NOT kind)
    set(kind STATIC)
  endif()
  add_library(${target} ${kind} ${exclude} ${ARG_SOURCES})
  # What a test variant of this library starts from.
  foreach(field SOURCES HEADERS PRIVATE_INCLUDES LINK DEFINES BASE_DIR INSTALL_SUBDIR INCLUDE_ROOT)
    set_property(TARGET ${target} PROPERTY BLOCK_${field} "${ARG_${field}}")
  endforeach()
  add_library(${target}::${target} ALIAS ${target})
  if(ARG_HEADERS)
    _block_public_headers(${target} "${ARG_BASE_DIR}" "${ARG_INSTALL_SUBDIR}" "${ARG_INCLUDE_ROOT}"
                          ${ARG_HEADERS})
  endif()
  if(ARG_C_API)
    set(callers_need c_std_99)
  elseif(ARG_CXX_STANDARD)
    set(callers_need cxx_std_${ARG_CXX_STANDARD})
  else()
    set(callers_need cxx_std_23)
  endif()
  set_property(TARGET ${target} PROPERTY BLOCK_CALLERS_NEED ${callers_need})
  if(kind STREQUAL "INTERFACE")
    # Headers only: callers get the headers and what they link.
    target_compile_features(${target} INTERFACE ${callers_need})
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
    return()
  endif()
  target_compile_features(${target} PRIVATE c_std_11 cxx_std_23)
  target_compile_features(${target} INTERFACE ${callers_need})
  if(ARG_PRIVATE_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_PRIVATE_INCLUDES})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  target_compile_options(${target} PRIVATE ${ARG_COMPILE_OPTIONS})
  if(ARG_PIC)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  endif()
  if(ARG_HIDDEN)
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  endif()
  # Tested for being given, not for truth: a first major version of 0 is
  # false to if(), and would leave the soname to carry the full version.
  if(DEFINED ARG_SOVERSION)
    set_property(TARGET ${target} PROPERTY SOVERSION ${ARG_SOVERSION})
  endif()
  if(DEFINED ARG_VERSION)
    set_property(TARGET ${target} PROPERTY VERSION ${ARG_VERSION})
  endif()
  if(ARG_OUTPUT_NAME)
    set_property(TARGET ${target} PROPERTY OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(ARG_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
                                               ARCHIVE_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  get_target_property(type ${target} TYPE)
  if(ARG_C_API AND type STREQUAL "STATIC_LIBRARY")
    # A C program links with the C driver, which leaves the C++ runtime out.
    target_link_libraries(${target} INTERFACE stdc++ m)
  endif()
  block_warnings(${target})

  # The block's own view: public and private headers together.
  add_library(${target}_internal INTERFACE)
  target_link_libraries(${target}_internal INTERFACE ${target})
  if(ARG_PRIVATE_INCLUDES)
    target_include_directories(${target}_internal INTERFACE ${ARG_PRIVATE_INCLUDES})
  endif()

  if(ARG_PACKAGE)
    set_target_properties(${target} PROPERTIES BLOCK_REQUIRES_PRIVATE "${ARG_REQUIRES_PRIVATE}")
    _block_install_package(${target} ${ARG_PACKAGE} "${ARG_DESCRIPTION}" "${ARG_ALSO}")
  endif()
endfunction()

# Fills the caller's ARG_* with what the libraries <of> were declared with,
# ahead of what the variant <target> adds; links among <of> themselves drop
# out, since the variant compiles their sources in.
macro(_block_variant_arguments target)
  set(_variant_of ${ARGN})
  foreach(_field SOURCES HEADERS PRIVATE_INCLUDES LINK DEFINES)
    set(_inherited "")
    foreach(_library IN LISTS _variant_of)
      get_target_property(_value ${_library} BLOCK_${_field})
      if(_value)
        list(APPEND _inherited ${_value})
      endif()
    endforeach()
    set(ARG_${_field} ${_inherited} ${ARG_${_field}})
    list(REMOVE_DUPLICATES ARG_${_field})
  endforeach()
  list(REMOVE_ITEM ARG_LINK ${_variant_of})
  foreach(_field BASE_DIR INSTALL_SUBDIR INCLUDE_ROOT)
    if(NOT ARG_${_field})
      list(GET _variant_of 0 _library)
      get_target_property(ARG_${_field} ${_library} BLOCK_${_field})
      if(NOT ARG_${_field})
        set(ARG_${_field} "")
      endif()
    endif()
  endforeach()
  # A variant is a test build: never packaged.
  set(ARG_PACKAGE "")
endmacro()

# The public headers of <target>: forwarding headers in the build tree's
# include folder of the target, and the install rules for the real ones.
function(_block_public_headers target base_dir subdir root)
  set(view ${PROJECT_BINARY_DIR}/include/${target})
  set(include_dir ${CMAKE_INSTALL_INCLUDEDIR})
  if(root)
    set(include_dir ${CMAKE_INSTALL_INCLUDEDIR}/${root})
  endif()
  get_filename_component(base ${base_dir} ABSOLUTE)
  set(installed "")
  set(names "")
  foreach(header IN LISTS ARGN)
    get_filename_component(header ${header} ABSOLUTE)
    file(RELATIVE_PATH path ${base} ${header})
    if(subdir)
      set(path ${subdir}/${path})
    endif()
    set(forward "/* The build tree's view of a public header: callers include it by\n"
                "   the path it is installed under. */\n"
                "#include \"${header}\"\n")
    string(JOIN "" forward ${forward})
    file(CONFIGURE OUTPUT ${view}/${path} CONTENT "${forward}" @ONLY)
    get_filename_component(destination ${include_dir}/${path} DIRECTORY)
    list(APPEND installed "${header}|${destination}")
    list(APPEND names ${path})
  endforeach()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${view}>
                                                $<INSTALL_INTERFACE:${include_dir}>)
  set_property(TARGET ${target} PROPERTY BLOCK_PUBLIC_HEADERS "${installed}")
  set_property(TARGET ${target} PROPERTY BLOCK_PUBLIC_NAMES "${names}")
  set_property(TARGET ${target} PROPERTY BLOCK_INCLUDE_ROOT "${root}")
endfunction()

# Installs <target> and <also> as the package <package>.
function(_block_install_package target package description also)
  install(TARGETS ${target} ${also}
          EXPORT ${package}Targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(headers "")
  foreach(t IN ITEMS ${target} ${also})
    get_target_property(entries ${t} BLOCK_PUBLIC_HEADERS)
    if(entries)
      list(APPEND headers ${entries})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  foreach(entry IN LISTS headers)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 header)
    list(GET entry 1 destination)
    install(FILES ${header} DESTINATION ${destination})
  endforeach()
  # What the block's consumer test holds each installed target to.
  foreach(t IN ITEMS ${target} ${also})
    get_target_property(need ${t} BLOCK_CALLERS_NEED)
    set_property(DIRECTORY APPEND PROPERTY BLOCK_PACKAGED_TARGETS "${package}::${t}=${need}")
  endforeach()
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

  # pkg-config: the library, the installed libraries it links, and for a
  # static library the C++ runtime (a shared one records it itself).
  set(PC_NAME ${package})
  set(PC_DESCRIPTION "${description}")
  get_target_property(root ${target} BLOCK_INCLUDE_ROOT)
  set(PC_INCLUDE_ROOT "")
  if(root)
    set(PC_INCLUDE_ROOT "/${root}")
  endif()
  set(PC_LIBS "")
  foreach(t IN ITEMS ${target} ${also})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      continue()
    endif()
    get_target_property(output_name ${t} OUTPUT_NAME)
    if(NOT output_name)
      set(output_name ${t})
    endif()
    if(NOT "-l${output_name}" IN_LIST PC_LIBS)
      list(APPEND PC_LIBS "-l${output_name}")
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  set(PC_PRIVATE_LIBS "-lstdc++")
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND PC_LIBS -lstdc++ -lm)
    set(PC_PRIVATE_LIBS "")
  endif()
  list(JOIN PC_LIBS " " PC_LIBS)
  get_target_property(requires ${target} BLOCK_REQUIRES_PRIVATE)
  set(PC_REQUIRES_PRIVATE "")
  if(requires)
    list(JOIN requires " " requires)
    set(PC_REQUIRES_PRIVATE "Requires.private: ${requires}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${package}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${package}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# The part every executable of a block shares: sources, libraries,
# definitions, include folders, the language level and (unless NO_WARNINGS)
# the warning set.
function(_block_executable target)
  cmake_parse_arguments(ARG "NO_WARNINGS" "" "SOURCES;LINK;DEFINES;INCLUDES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_compile_features(${target} PRIVATE cxx_std_23)
  if(NOT ARG_NO_WARNINGS)
    block_warnings(${target})
  endif()
endfunction()

# block_program(<target> SOURCES <files>... [LINK <targets>...]
#               [DEFINES <defs>...] [INCLUDES <dirs>...] [INSTALL]
#               [PIE] [NO_RPATH] [COMPILE_OPTIONS <options>...] [LINK_OPTIONS <options>...])
# A program of the block, built in the block's build folder. INSTALL puts it
# in bin/ of the install prefix (the console tools). PIE links a
# position-independent executable; NO_RPATH leaves the run path out, so that
# the libraries it loads are the ones the loader's own search finds.
function(block_program target)
  cmake_parse_arguments(ARG "INSTALL;PIE;NO_RPATH" ""
                        "SOURCES;LINK;DEFINES;INCLUDES;COMPILE_OPTIONS;LINK_OPTIONS" ${ARGN})
  _block_executable(${target} SOURCES ${ARG_SOURCES} LINK ${ARG_LINK} DEFINES ${ARG_DEFINES}
                    INCLUDES ${ARG_INCLUDES})
  target_compile_options(${target} PRIVATE ${ARG_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${ARG_LINK_OPTIONS})
  if(ARG_PIE)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE -pie)
  endif()
  if(ARG_NO_RPATH)
    set_property(TARGET ${target} PROPERTY SKIP_BUILD_RPATH ON)
  endif()
  if(ARG_INSTALL)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# block_check_program(<target> SOURCES <files>... [LINK <targets>...])
# A check program that hands its checks to the check runner (the block says
# NEEDS checkrun): a program like block_program's, each of its checks
# discovered into CTest as "<block>.<target>.<check>".
function(block_check_program target)
  block_program(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE checkrun)
  if(BUILD_TESTING)
    gtest_discover_tests(${target}
                         TEST_PREFIX "${BLOCK_NAME}.${target}."
                         DISCOVERY_TIMEOUT 60
                         NO_PRETTY_VALUES
                         PROPERTIES LABELS ${BLOCK_NAME})
  endif()
endfunction()

# _block_test_pch(): the GoogleTest header, precompiled once for every test
# program. Parsing it costs each test source seconds, and there are many
# test sources, all built with the same flags; a test program's own
# definitions do not reach the header. Made by the first block_test.
function(_block_test_pch)
  if(TARGET blocks_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/blocks_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The unit that precompiles the test programs' header.\n")
  add_library(blocks_test_pch OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(blocks_test_pch PRIVATE GTest::gtest)
  target_compile_features(blocks_test_pch PRIVATE cxx_std_23)
  block_warnings(blocks_test_pch)
  target_precompile_headers(blocks_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
endfunction()

# block_test(<target> SOURCES <files>... [LINK <targets>...] [DEFINES <defs>...]
#            [INCLUDES <dirs>...] [DEPENDS <targets>...] [PREFIX <sub>]
#            [PROPERTIES <test properties>...])
# A GoogleTest program whose cases are discovered into CTest as
# "<block>.[<sub>]<Suite>.<case>". DEPENDS names programs the tests run, built
# first. PROPERTIES go to every discovered case (TIMEOUT 600, ...).
function(block_test target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LINK;DEFINES;INCLUDES;DEPENDS;PROPERTIES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  _block_executable(${target} SOURCES ${ARG_SOURCES}
                    LINK ${ARG_LINK} GTest::gmock GTest::gtest GTest::gtest_main
                    DEFINES ${ARG_DEFINES} INCLUDES ${ARG_INCLUDES})
  _block_test_pch()
  target_precompile_headers(${target} REUSE_FROM blocks_test_pch)
  # C sources in a test (a public header compiled as C) take no part in it.
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  # A parameterised case is named by its instantiation's name generator
  # alone (NO_PRETTY_VALUES), never by the printed bytes of its parameter,
  # which change from build to build.
  gtest_discover_tests(${target}
                       TEST_PREFIX "${BLOCK_NAME}.${ARG_PREFIX}"
                       DISCOVERY_TIMEOUT 60
                       NO_PRETTY_VALUES
                       PROPERTIES LABELS ${BLOCK_NAME} ${ARG_PROPERTIES})
endfunction()

# block_check(<name> PROGRAM <target or path> [ARGS <args>...]
#             [STATUS <code>|abnormal] [STREAM stdout|stderr|both]
#             [EMPTY] [LINES_FILE <file>] [LAST_LINE <text>]
#             [CONTAINS <text>...] [IN_ORDER <text>...] [ONCE <text>...]
#             [LACKS <text>...] [TIMES <count> <text>...] [MATCHES <regex>...]
#             [FILES <names>...] [LIBRARY_PATH <dir>])
# Runs a program as a person does, in a fresh temporary working directory,
# and asserts how it ends and what it wrote (see cmake/check_program.cmake).
function(block_check name)
  cmake_parse_arguments(ARG "EMPTY" "PROGRAM;STATUS;STREAM;LINES_FILE;LAST_LINE;LIBRARY_PATH"
                        "ARGS;CONTAINS;IN_ORDER;ONCE;LACKS;TIMES;MATCHES;FILES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  set(program ${ARG_PROGRAM})
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  if(NOT DEFINED ARG_STATUS)
    set(ARG_STATUS 0)
  endif()
  if(NOT ARG_STREAM)
    set(ARG_STREAM both)
  endif()
  set(defines "")
  # Lists cross into script mode joined by the unit separator, a character
  # none of the texts holds, so that each stays one argument.
  string(ASCII 31 separator)
  foreach(list ARGS CONTAINS IN_ORDER ONCE LACKS TIMES MATCHES FILES)
    list(JOIN ARG_${list} "${separator}" joined)
    list(APPEND defines "-D${list}=${joined}")
  endforeach()
  add_test(NAME ${BLOCK_NAME}.${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DSTATUS=${ARG_STATUS}
                   -DSTREAM=${ARG_STREAM} -DEMPTY=${ARG_EMPTY}
                   -DLINES_FILE=${ARG_LINES_FILE} "-DLAST_LINE=${ARG_LAST_LINE}"
                   -DLIBRARY_PATH=${ARG_LIBRARY_PATH} ${defines}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_program.cmake)
endfunction()

# block_header_reach_test(<library> PUBLIC <header> [PRIVATE <name>...] [CXX])
# Compiles, with exactly the include path a caller of <library> gets, one
# file including the PUBLIC header (must compile) and one file per private
# header (must not find it: the block's private headers are out of every
# caller's reach). The private headers are every header in the block's
# folder that no library of the block declares public, called by each name
# a caller might try: the file's name, its path in the block, and, for a
# library installed under a folder, that folder and the file's name.
# PRIVATE adds names of its own. Call it after the block's libraries.
function(block_header_reach_test library)
  cmake_parse_arguments(ARG "CXX" "PUBLIC" "PRIVATE" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(public "")
  set(public_names "")
  foreach(target IN LISTS targets)
    get_target_property(entries ${target} BLOCK_PUBLIC_HEADERS)
    if(NOT entries)
      continue()
    endif()
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "\\|.*$" "" header "${entry}")
      list(APPEND public ${header})
    endforeach()
    get_target_property(names ${target} BLOCK_PUBLIC_NAMES)
    list(APPEND public_names ${names})
  endforeach()
  get_target_property(subdir ${library} BLOCK_INSTALL_SUBDIR)
  file(GLOB_RECURSE headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    if(header IN_LIST public)
      continue()
    endif()
    get_filename_component(name ${header} NAME)
    file(RELATIVE_PATH path ${CMAKE_CURRENT_SOURCE_DIR} ${header})
    list(APPEND ARG_PRIVATE ${name} ${path})
    if(subdir)
      list(APPEND ARG_PRIVATE ${subdir}/${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES ARG_PRIVATE)
  # A name that reaches a public header, or a system header of the same
  # name, says nothing of the private one.
  set(probes "")
  foreach(name IN LISTS ARG_PRIVATE)
    set(taken FALSE)
    if(name IN_LIST public_names)
      set(taken TRUE)
    endif()
    foreach(dir IN LISTS CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(EXISTS ${dir}/${name})
        set(taken TRUE)
      endif()
    endforeach()
    if(NOT taken)
      list(APPEND probes ${name})
    endif()
  endforeach()
  set(ARG_PRIVATE ${probes})
  set(compiler ${CMAKE_C_COMPILER} -std=c11)
  set(extension c)
  if(ARG_CXX)
    set(compiler ${CMAKE_CXX_COMPILER} -std=c++23)
    set(extension cpp)
  endif()
  set(includes "$<JOIN:$<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>,|>")
  list(JOIN compiler "|" compiler)
  list(JOIN ARG_PRIVATE "|" private)
  add_test(NAME ${BLOCK_NAME}.header_reach.${library}
           COMMAND ${CMAKE_COMMAND} "-DCOMPILER=${compiler}" "-DINCLUDES=${includes}"
                   -DEXTENSION=${extension} -DPUBLIC=${ARG_PUBLIC} "-DPRIVATE=${private}"
                   -DPROBES=${CMAKE_CURRENT_BINARY_DIR}/header_reach_${library}
                   -P ${PROJECT_SOURCE_DIR}/cmake/header_reach.cmake)
endfunction()

# block_script_test(<name> SCRIPT <file> [DEFINES <var=value>...])
# A test that runs a CMake script (cmake -P) with the given definitions, for
# checks of build products that no program reports (exported symbols, ...).
function(block_script_test name)
  cmake_parse_arguments(ARG "" "SCRIPT" "DEFINES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  list(TRANSFORM ARG_DEFINES PREPEND "-D")
  add_test(NAME ${BLOCK_NAME}.${name}
           COMMAND ${CMAKE_COMMAND} ${ARG_DEFINES} -P ${ARG_SCRIPT})
endfunction()

# block_benchmark(<target> SOURCES <files>... [LINK <targets>...]
#                 [PEERS <peer>...])
# A benchmark program in <build>/bench/, on the bench kit (testing/bench.h:
# Google Benchmark, the table of medians and ratios, JSON for the chart);
# built only when Google Benchmark is installed, never run by the tests.
# Each peer the bench compares against is compiled in when installed, with a
# definition telling the source so:
#   pc:<pkg-config module>:<DEFINE>     a library found by pkg-config
#   lib:<library>:<header>:<DEFINE>     a library and its header
#   header:<header>:<DEFINE>            a header-only library
function(block_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;DEFINES;INCLUDES;PEERS" ${ARGN})
  if(NOT BLOCKS_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  block_add(testing)
  _block_executable(${target} SOURCES ${ARG_SOURCES} LINK ${ARG_LINK} testing_bench
                    DEFINES ${ARG_DEFINES} INCLUDES ${ARG_INCLUDES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BLOCKS_BENCH_DIR})
  foreach(peer IN LISTS ARG_PEERS)
    string(REPLACE ":" ";" fields "${peer}")
    list(GET fields 0 kind)
    if(kind STREQUAL "pc")
      list(GET fields 1 module)
      list(GET fields 2 define)
      find_package(PkgConfig QUIET)
      if(PkgConfig_FOUND)
        pkg_check_modules(${define} QUIET IMPORTED_TARGET ${module})
      endif()
      if(${define}_FOUND)
        target_link_libraries(${target} PRIVATE PkgConfig::${define})
        target_compile_definitions(${target} PRIVATE ${define})
      endif()
    elseif(kind STREQUAL "lib" OR kind STREQUAL "header")
      # lib:<library>:<header>:<DEFINE> or header:<header>:<DEFINE>
      list(POP_BACK fields define)
      list(POP_BACK fields header)
      find_path(${define}_INCLUDE ${header})
      set(found ${${define}_INCLUDE})
      set(library_file "")
      if(kind STREQUAL "lib")
        list(GET fields 1 library)
        find_library(${define}_LIBRARY ${library})
        set(library_file ${${define}_LIBRARY})
        if(NOT library_file)
          set(found "")
        endif()
      endif()
      if(found)
        target_include_directories(${target} SYSTEM PRIVATE ${found})
        target_link_libraries(${target} PRIVATE ${library_file})
        target_compile_definitions(${target} PRIVATE ${define})
      endif()
    else()
      message(FATAL_ERROR "block_benchmark: unknown peer kind in ${peer}")
    endif()
  endforeach()
endfunction()

# block_fuzzer(<target> SOURCES <files>... [LINK <targets>...] [INCLUDES <dirs>...]
#              CORPUS <dir>)
# A libFuzzer target, built only in the fuzz preset. Each target leaves a
# fuzzers-<target>.txt ("executable<TAB>seed corpus") in the build tree so
# that scripts/run-fuzzers finds and runs them all.
function(block_fuzzer target)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINK;INCLUDES" ${ARGN})
  if(NOT BLOCKS_FUZZ)
    return()
  endif()
  _block_executable(${target} NO_WARNINGS SOURCES ${ARG_SOURCES} LINK ${ARG_LINK}
                    INCLUDES ${ARG_INCLUDES})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${target})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers-${target}.txt
       CONTENT "$<TARGET_FILE:${target}>\t${ARG_CORPUS}\n")
endfunction()

# block_consumer_test(PROJECT <dir> [NAME <name>] [README <file>] [ARGS <cache args>...])
# Installs the whole build into a temporary prefix, then configures, builds
# and runs the small project in <dir> against it, with find_package and
# pkg-config as its author chose. The project must build an executable named
# "consumer", which the test runs. It is built with this build's compilers
# and flags (sanitizers included).
#
# Beside it, every target the block installs is linked from a C++14 project,
# which must come out at the standard the target's headers need (C++14 still
# for a C library). README names the block's README: its first C or C++
# example is built with its own pkg-config command line, as a user pastes
# it, and run; where that line names a C++ standard above 17, the example
# built as C++17 must stop first at the header's #error naming it.
function(block_consumer_test)
  cmake_parse_arguments(ARG "" "PROJECT;NAME;README" "ARGS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME consumer)
  endif()
  set(name ${BLOCK_NAME}.${ARG_NAME})
  get_property(packaged DIRECTORY PROPERTY BLOCK_PACKAGED_TARGETS)
  string(REPLACE ";" "," packaged "${packaged}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPROJECT_DIR=${ARG_PROJECT}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   "-DEXTRA_ARGS=${ARG_ARGS}"
                   "-DCONSUMER_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
                   "-DCONSUMER_C_COMPILER=${CMAKE_C_COMPILER}"
                   "-DCONSUMER_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
                   "-DCONSUMER_C_FLAGS=${CMAKE_C_FLAGS}"
                   "-DCONSUMER_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
                   "-DCONSUMER_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                   "-DPACKAGED_TARGETS=${packaged}"
                   "-DREADME=${ARG_README}"
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/consumer_test.cmake)
  # Installs share the build tree's install manifest, so run them one at a time.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK install_prefix LABELS "${BLOCK_NAME};install")
endfunction()

