# Script mode: runs PROGRAM (with LD_LIBRARY_PATH=LIBRARY_PATH when given) and
# checks how it ends. STATUS is 0, "abnormal" (killed by a signal) or an exit
# code; OUTPUT is a regular expression that standard output and error together
# must match, or EMPTY when the program must print nothing.
if(LIBRARY_PATH)
  set(ENV{LD_LIBRARY_PATH} "${LIBRARY_PATH}")
endif()
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(STATUS STREQUAL "abnormal")
  if(result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "expected an abnormal end, got exit status ${result}\n${all}")
  endif()
elseif(NOT result STREQUAL "${STATUS}")
  message(FATAL_ERROR "expected exit status ${STATUS}, got '${result}'\n${all}")
endif()
if(OUTPUT STREQUAL "EMPTY")
  if(NOT all STREQUAL "")
    message(FATAL_ERROR "expected no output, got:\n${all}")
  endif()
elseif(NOT all MATCHES "${OUTPUT}")
  message(FATAL_ERROR "output does not match '${OUTPUT}':\n${all}")
endif()
