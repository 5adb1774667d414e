# Runs plumexcheck as a whole and asserts its exit status and that each
# check printed its line exactly once.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plumexcheck exited with ${status}\n${out}\n${err}")
endif()
foreach(line "PASSED Test vector1" "PASSED Test vector2" "PASSED Test parser xml")
  string(REGEX MATCHALL "\n${line}\n" found "${out}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected the line \"${line}\" once, found it ${count} times in:\n${out}")
  endif()
endforeach()
