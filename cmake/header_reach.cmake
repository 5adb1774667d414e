# Script mode, run by the tests that block_header_reach_test() declares:
# with the include path INCLUDES a caller gets, the PUBLIC header must
# compile and no name in PRIVATE may be found. Lists arrive joined by "|".
#
#   COMPILER   the compiler and its language option
#   EXTENSION  c or cpp: the language the probes are written in
#   PROBES     a folder for the probe sources
cmake_minimum_required(VERSION 3.25)
foreach(list COMPILER INCLUDES PRIVATE)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
list(TRANSFORM INCLUDES PREPEND "-I")
file(REMOVE_RECURSE ${PROBES})

function(probe header result output)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(source ${PROBES}/${name}.${EXTENSION})
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -fsyntax-only ${INCLUDES} ${source}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

set(faults "")
probe(${PUBLIC} rc output)
if(NOT rc EQUAL 0)
  string(APPEND faults "the public header ${PUBLIC} does not compile:\n${output}\n")
endif()
foreach(header IN LISTS PRIVATE)
  probe(${header} rc output)
  # Out of reach means not found: a private header that this language
  # cannot compile would otherwise pass whatever the include path holds.
  if(NOT output MATCHES "${header}: No such file or directory|'${header}' file not found")
    string(APPEND faults "a caller reaches the private header ${header}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
list(LENGTH PRIVATE count)
message(STATUS "${PUBLIC} compiles; none of ${count} private header names is reachable")
