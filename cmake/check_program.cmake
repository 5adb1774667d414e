# Script mode, run by the tests that block_check() declares: runs PROGRAM
# with ARGS in a fresh temporary working directory and asserts how it ends and
# what it wrote. Every failed assertion is listed, then the report's tail.
#
#   PROGRAM       the program
#   ARGS          its arguments
#   LIBRARY_PATH  LD_LIBRARY_PATH for the run
#   STATUS        expected exit status, or "abnormal" (ended by a signal)
#   STREAM        the report: stdout, stderr (the other stream must then stay
#                 empty) or both (the two concatenated, standard output first)
#   EMPTY         the report must be empty
#   LINES_FILE    a file whose lines must appear in the report in order, each
#                 as a whole line, its last line being the report's last line
#   LAST_LINE     the report's last line
#   CONTAINS      texts that must appear
#   IN_ORDER      texts that must appear in this order
#   ONCE          texts that must appear exactly once, each as a whole line
#   LACKS         texts that must not appear
#   TIMES         pairs <count> <text>: the text appears exactly count times
#   MATCHES       regular expressions the report must match
#   FILES         names the program must leave in its working directory
#
# Lists arrive joined by the unit separator (ASCII 31); "\n" in a text
# stands for a line break.
cmake_minimum_required(VERSION 3.25)

string(ASCII 31 separator)
foreach(list ARGS CONTAINS IN_ORDER ONCE LACKS TIMES MATCHES FILES)
  string(REPLACE "${separator}" ";" ${list} "${${list}}")
endforeach()
foreach(list CONTAINS IN_ORDER ONCE LACKS TIMES)
  string(REPLACE "\\n" "\n" ${list} "${${list}}")
endforeach()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp_root "$ENV{TMPDIR}")
else()
  set(tmp_root "/tmp")
endif()
get_filename_component(program_name "${PROGRAM}" NAME)
string(RANDOM LENGTH 12 suffix)
set(work "${tmp_root}/${program_name}-${suffix}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

if(LIBRARY_PATH)
  set(ENV{LD_LIBRARY_PATH} "${LIBRARY_PATH}")
endif()
execute_process(COMMAND "${PROGRAM}" ${ARGS}
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)

set(problems "")
if(STREAM STREQUAL "stdout")
  set(report "${out}")
  set(other "${err}")
elseif(STREAM STREQUAL "stderr")
  set(report "${err}")
  set(other "${out}")
else()
  set(report "${out}${err}")
  set(other "")
endif()
if(NOT other STREQUAL "")
  string(APPEND problems "unexpected output beside the report on ${STREAM}:\n${other}\n")
endif()

if(STATUS STREQUAL "abnormal")
  if(status MATCHES "^[0-9]+$")
    string(APPEND problems "exit status ${status}, expected an abnormal end\n")
  endif()
elseif(NOT status STREQUAL "${STATUS}")
  string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()

if(EMPTY AND NOT report STREQUAL "")
  string(APPEND problems "the report is not empty\n")
endif()

# Lines of LINES_FILE: whole lines, in order, the last one ending the report.
if(LINES_FILE)
  file(STRINGS "${LINES_FILE}" expected_lines)
  set(rest "\n${report}")
  foreach(line IN LISTS expected_lines)
    string(FIND "${rest}" "\n${line}\n" at)
    if(at EQUAL -1)
      string(APPEND problems "missing (or out of order): ${line}\n")
      break()
    endif()
    string(LENGTH "\n${line}" skip)
    math(EXPR skip "${at} + ${skip}")
    string(SUBSTRING "${rest}" ${skip} -1 rest)
    set(LAST_LINE "${line}")
  endforeach()
endif()

if(NOT "${LAST_LINE}" STREQUAL "")
  string(LENGTH "\n${LAST_LINE}\n" tail_length)
  string(LENGTH "\n${report}" report_length)
  set(tail "")
  if(report_length GREATER_EQUAL tail_length)
    math(EXPR tail_start "${report_length} - ${tail_length}")
    string(SUBSTRING "\n${report}" ${tail_start} -1 tail)
  endif()
  if(NOT tail STREQUAL "\n${LAST_LINE}\n")
    string(APPEND problems "last line is not: ${LAST_LINE}\n")
  endif()
endif()

foreach(text IN LISTS CONTAINS)
  string(FIND "${report}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND problems "missing: ${text}\n")
  endif()
endforeach()

set(rest "${report}")
foreach(text IN LISTS IN_ORDER)
  string(FIND "${rest}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND problems "missing (or out of order): ${text}\n")
    break()
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()

foreach(text IN LISTS LACKS)
  string(FIND "${report}" "${text}" at)
  if(NOT at EQUAL -1)
    string(APPEND problems "present but must not be: ${text}\n")
  endif()
endforeach()

# Counts of a text: ONCE as a whole line, TIMES anywhere.
function(count_of text haystack result)
  set(count 0)
  string(LENGTH "${text}" length)
  while(TRUE)
    string(FIND "${haystack}" "${text}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR count "${count} + 1")
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${haystack}" ${at} -1 haystack)
  endwhile()
  set(${result} ${count} PARENT_SCOPE)
endfunction()
foreach(text IN LISTS ONCE)
  count_of("\n${text}\n" "\n${report}" count)
  if(NOT count EQUAL 1)
    string(APPEND problems "expected the line \"${text}\" once, found it ${count} times\n")
  endif()
endforeach()
list(LENGTH TIMES times_length)
if(times_length GREATER 0)
  math(EXPR last "${times_length} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET TIMES ${i} expected)
    list(GET TIMES ${j} text)
    count_of("${text}" "${report}" count)
    if(NOT count EQUAL expected)
      string(APPEND problems "expected \"${text}\" ${expected} times, found it ${count} times\n")
    endif()
  endforeach()
endif()

foreach(regex IN LISTS MATCHES)
  if(NOT report MATCHES "${regex}")
    string(APPEND problems "does not match: ${regex}\n")
  endif()
endforeach()

foreach(name IN LISTS FILES)
  if(NOT EXISTS "${work}/${name}")
    string(APPEND problems "file not left in the working directory: ${name}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${work}")
if(problems)
  string(LENGTH "${report}" report_length)
  if(report_length GREATER 4000)
    math(EXPR tail_start "${report_length} - 4000")
    string(SUBSTRING "${report}" ${tail_start} -1 report)
  endif()
  message(FATAL_ERROR "${program_name} ${ARGS}:\n${problems}--- end of its report:\n${report}")
endif()
message(STATUS "${program_name}: ended and reported as expected")
