# Runs one store check program in a fresh temporary working directory and
# asserts its report: exit status 0, nothing on standard output, no failing
# assertion, the lines of EXPECTED (a file, one line each) appearing in that
# order with the file's last line as the report's last line, and the
# database files named in FILES left behind in the working directory.
#
#   cmake -DPROGRAM=<exe> -DEXPECTED=<file> [-DFILES=a;b;c] -P harness_run_program.cmake
cmake_minimum_required(VERSION 3.25)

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

execute_process(COMMAND "${PROGRAM}"
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)

set(problems "")
if(NOT status STREQUAL "0")
  string(APPEND problems "exit status ${status}, expected 0\n")
endif()
if(NOT out STREQUAL "")
  string(APPEND problems "unexpected standard output:\n${out}\n")
endif()
string(FIND "${err}" "Failing" failing_at)
if(NOT failing_at EQUAL -1)
  string(APPEND problems "a failing assertion was reported\n")
endif()

# Every expected line must appear, in order, as a whole line.
file(STRINGS "${EXPECTED}" expected_lines)
set(rest "\n${err}")
set(last_expected "")
foreach(line IN LISTS expected_lines)
  string(FIND "${rest}" "\n${line}\n" at)
  if(at EQUAL -1)
    string(APPEND problems "missing (or out of order): ${line}\n")
    break()
  endif()
  string(LENGTH "\n${line}" skip)
  math(EXPR skip "${at} + ${skip}")
  string(SUBSTRING "${rest}" ${skip} -1 rest)
  set(last_expected "${line}")
endforeach()

# The report must end with exactly the last expected line.
string(LENGTH "${last_expected}\n" tail_length)
string(LENGTH "${err}" err_length)
if(err_length LESS tail_length)
  string(APPEND problems "report too short\n")
else()
  math(EXPR tail_start "${err_length} - ${tail_length}")
  string(SUBSTRING "${err}" ${tail_start} -1 tail)
  if(NOT tail STREQUAL "${last_expected}\n")
    string(APPEND problems "last line is not: ${last_expected}\n")
  endif()
endif()

foreach(name IN LISTS FILES)
  if(NOT EXISTS "${work}/${name}")
    string(APPEND problems "file not left in the working directory: ${name}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${work}")
if(problems)
  string(LENGTH "${err}" err_length)
  if(err_length GREATER 4000)
    math(EXPR tail_start "${err_length} - 4000")
    string(SUBSTRING "${err}" ${tail_start} -1 err)
  endif()
  message(FATAL_ERROR "${program_name}:\n${problems}--- end of its report:\n${err}")
endif()
message(STATUS "${program_name}: report as expected")
