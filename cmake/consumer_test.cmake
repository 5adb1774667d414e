# Script mode: install BUILD_DIR into a fresh prefix under WORK_DIR, then
# configure, build and run the consumer project PROJECT_DIR against it: its
# program `consumer` and every `consumer_*` program beside it. Then hold each
# of PACKAGED_TARGETS (<package>::<target>=<feature its callers need>, comma
# separated) to the C++ standard it sets, and build and run the example of
# README with its own command line. No installed file may hold SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What is installed names no file by the path it was built from. The
# sanitizers record the path of each source as the compiler was given it,
# whatever the prefix maps say, so a sanitizer build is not held to it.
set(installed "")
if(NOT CONSUMER_CXX_FLAGS MATCHES "-fsanitize")
  file(GLOB installed ${prefix}/bin/* ${prefix}/lib/*.a ${prefix}/lib/*.so.*)
endif()
string(REGEX REPLACE "[][.*+?^$()|\\]" "\\\\\\0" source_pattern "${SOURCE_DIR}/")
foreach(file IN LISTS installed)
  file(STRINGS ${file} paths REGEX "${source_pattern}")
  if(paths)
    list(GET paths 0 first)
    message(FATAL_ERROR "${file} holds the build's source path: ${first}")
  endif()
endforeach()
run_step(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
         -DCMAKE_PREFIX_PATH=${prefix}
         -DCMAKE_BUILD_TYPE=${CONSUMER_BUILD_TYPE}
         -DCMAKE_C_COMPILER=${CONSUMER_C_COMPILER}
         -DCMAKE_CXX_COMPILER=${CONSUMER_CXX_COMPILER}
         "-DCMAKE_C_FLAGS=${CONSUMER_C_FLAGS}"
         "-DCMAKE_CXX_FLAGS=${CONSUMER_CXX_FLAGS}"
         "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_LINKER_FLAGS}"
         ${EXTRA_ARGS})
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# The consumer, then each other way the project builds it (consumer_pkgconfig,
# consumer_static, ...): every build must run, not only link.
run_step(${WORK_DIR}/build/consumer)
file(GLOB siblings LIST_DIRECTORIES false ${WORK_DIR}/build/consumer_*)
foreach(sibling IN LISTS siblings)
  run_step(${sibling})
endforeach()

# Each installed target from a C++14 project: the target raises the standard
# to what its headers need and no further (a C library not at all).
set(low_c_std_99 201402)
set(high_c_std_99 201403)
set(low_cxx_std_17 201703)
set(high_cxx_std_17 201704)
set(low_cxx_std_20 202002)
set(high_cxx_std_20 202003)
set(low_cxx_std_23 202100)  # g++ 12 marks C++23 with 202100, clang 19 with 202302
set(high_cxx_std_23 202400)
string(REPLACE "," ";" packaged "${PACKAGED_TARGETS}")
string(CONCAT project "cmake_minimum_required(VERSION 3.25)\nproject(standards LANGUAGES C CXX)\n"
                      "set(CMAKE_CXX_STANDARD 14)\n")
set(found "")
foreach(entry IN LISTS packaged)
  string(REGEX MATCH "^([^:]+)::([^=]+)=(.+)$" ignored "${entry}")
  set(package ${CMAKE_MATCH_1})
  set(target ${CMAKE_MATCH_2})
  set(need ${CMAKE_MATCH_3})
  if(NOT package IN_LIST found)
    string(APPEND project "find_package(${package} REQUIRED)\n")
    list(APPEND found ${package})
  endif()
  string(MAKE_C_IDENTIFIER "${package}_${target}" object)
  string(APPEND project "add_library(${object} OBJECT standard.cpp)\n"
                        "target_link_libraries(${object} PRIVATE ${package}::${target})\n"
                        "target_compile_definitions(${object} PRIVATE "
                        "LOW=${low_${need}}L HIGH=${high_${need}}L)\n")
endforeach()
if(packaged)
  file(WRITE ${WORK_DIR}/standards/CMakeLists.txt "${project}")
  file(WRITE ${WORK_DIR}/standards/standard.cpp
       "static_assert(__cplusplus >= LOW && __cplusplus < HIGH, \"the standard the target sets\");\n")
  run_step(${CMAKE_COMMAND} -S ${WORK_DIR}/standards -B ${WORK_DIR}/standards/build -G ${GENERATOR}
           -DCMAKE_PREFIX_PATH=${prefix}
           -DCMAKE_C_COMPILER=${CONSUMER_C_COMPILER}
           -DCMAKE_CXX_COMPILER=${CONSUMER_CXX_COMPILER}
           "-DCMAKE_CXX_FLAGS=${CONSUMER_CXX_FLAGS}")
  run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/standards/build)
endif()

if(README)
  # The README's example: its first C or C++ block, and the first line that
  # builds with pkg-config, either `quoted` in the text or after a "$ " prompt
  # (with its continuation lines).
  file(READ ${README} text)
  string(REGEX MATCH "\n```(c|cpp)\n" fence "${text}")
  if(NOT fence)
    message(FATAL_ERROR "${README} has no C or C++ example")
  endif()
  string(FIND "${text}" "${fence}" start)
  string(LENGTH "${fence}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} example)

  string(FIND "${text}" "$(pkg-config --cflags --libs" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} has no pkg-config command line")
  endif()
  string(SUBSTRING "${text}" 0 ${at} before)
  string(FIND "${before}" "\n" line_start REVERSE)
  math(EXPR line_start "${line_start} + 1")
  string(SUBSTRING "${text}" ${line_start} -1 rest)
  math(EXPR column "${at} - ${line_start}")
  if(rest MATCHES "^\\$ ")
    string(REGEX MATCH "^\\$ (([^\n\\\\]|\\\\\n|\\\\)*)" ignored "${rest}")
    string(REGEX REPLACE "\\\\\n *" "" command "${CMAKE_MATCH_1}")
  else()
    string(FIND "${rest}" "\n" line_end)
    string(SUBSTRING "${rest}" 0 ${line_end} line)
    string(SUBSTRING "${line}" 0 ${column} left)
    string(FIND "${left}" "`" quote REVERSE)
    math(EXPR quote "${quote} + 1")
    string(SUBSTRING "${line}" ${quote} -1 right)
    string(FIND "${right}" "`" close)
    string(SUBSTRING "${right}" 0 ${close} command)
  endif()
  if(NOT command MATCHES "([A-Za-z0-9_]+\\.(c|cpp))( |$)")
    message(FATAL_ERROR "no source file in the README's command: ${command}")
  endif()
  set(source ${CMAKE_MATCH_1})
  if(NOT command MATCHES "\\./")
    set(program ./a.out)
    if(command MATCHES "-o ([^ ]+)")
      set(program ./${CMAKE_MATCH_1})
    endif()
    string(APPEND command " && ${program}")
  endif()

  # The compilers the command names are this build's, with its flags (a
  # sanitizer build's libraries need its runtime), at their default standard.
  set(readme_dir ${WORK_DIR}/readme)
  file(WRITE ${readme_dir}/${source} "${example}")
  foreach(driver cc gcc c++ g++)
    set(compiler ${CONSUMER_C_COMPILER})
    set(flags "${CONSUMER_C_FLAGS}")
    if(driver MATCHES "\\+\\+")
      set(compiler ${CONSUMER_CXX_COMPILER})
      set(flags "${CONSUMER_CXX_FLAGS}")
    endif()
    file(WRITE ${readme_dir}/bin/${driver}
         "#!/bin/sh\nexec ${compiler} \"$@\" ${flags} ${CONSUMER_LINKER_FLAGS}\n")
    file(CHMOD ${readme_dir}/bin/${driver} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endforeach()
  set(environment ${CMAKE_COMMAND} -E env "PATH=${readme_dir}/bin:$ENV{PATH}"
                  PKG_CONFIG_PATH=${prefix}/lib/pkgconfig LD_LIBRARY_PATH=${prefix}/lib)
  execute_process(COMMAND ${environment} sh -c "${command}" WORKING_DIRECTORY ${readme_dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's example failed (${rc}): ${command}\n${out}\n${err}")
  endif()

  # Below the standard it names, the first error is the header's own.
  if(command MATCHES "-std=c\\+\\+([0-9]+)" AND CMAKE_MATCH_1 GREATER 17)
    set(needed ${CMAKE_MATCH_1})
    string(REPLACE "-std=c++${needed}" "-std=c++17" command "${command}")
    execute_process(COMMAND ${environment} sh -c "${command}" WORKING_DIRECTORY ${readme_dir}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${err}")
    if(rc EQUAL 0 OR NOT first_error MATCHES "needs C\\+\\+${needed} or later: compile with -std=c\\+\\+${needed}")
      message(FATAL_ERROR "as C++17 the example must stop at the header's #error (${rc}): ${command}\n${err}")
    endif()
  endif()
endif()
message(STATUS "consumer built and ran against ${prefix}")
