# A tool's manual page (-DPAGE=<file> -DTOOL=<program> -DCOMMANDS=<a,b,...>):
# a page of section 1 with the sections a reader looks for, a part for every
# command, every option that the tool's help lists, and nothing that the
# formatter warns about.
file(READ ${PAGE} page)
string(REPLACE "," ";" COMMANDS "${COMMANDS}")
foreach(expected IN ITEMS ".TH " ".SH NAME\n" ".SH SYNOPSIS\n" ".SH DESCRIPTION\n" ".SH COMMANDS\n"
                          ".SH OPTIONS\n" ".SH \"EXIT STATUS\"\n" ".SH EXAMPLES\n" ".SH FILES\n"
                          ".SH \"SEE ALSO\"\n")
  string(FIND "${page}" "${expected}" at)
  if(at EQUAL -1)
    string(STRIP "${expected}" expected)
    message(FATAL_ERROR "${PAGE} lacks \"${expected}\"")
  endif()
endforeach()

# roff writes a hyphen of an option as \-.
string(REPLACE "\\-" "-" plain "${page}")
foreach(command IN LISTS COMMANDS)
  string(FIND "${page}" ".SS ${command}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no part for ${command}")
  endif()
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help ended with ${status}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${help}")
  list(REMOVE_DUPLICATES options)
  foreach(option IN LISTS options)
    if(option STREQUAL "--help")
      continue()
    endif()
    string(FIND "${plain}" "${option}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${PAGE} does not mention ${option} of ${command}")
    endif()
  endforeach()
endforeach()

find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE}: ${warnings}")
  endif()
endif()
