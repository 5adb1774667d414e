# Writes a tool's manual page from its --help and each command's --help
# (script mode): -DTOOL=<program> -DNAME=<name> -DCOMMANDS=<a;b;...>
# -DOUTPUT=<file>. The help text is the one source of the page.

# roff_text: `text` as lines that roff shows as they are.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(help_of out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help ended with ${status}")
  endif()
  roff_text("${help}" help)
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" COMMANDS "${COMMANDS}")
string(TOUPPER "${NAME}" title)
help_of(tool_help)
string(REGEX MATCH "usage: [^\n]*" usage "${tool_help}")
string(REGEX MATCH "^[^\n]*" summary "${tool_help}")
string(REGEX REPLACE "^${NAME}: " "" summary "${summary}")
set(page ".TH ${title} 1\n.SH NAME\n${NAME} \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n.nf\n${usage}\n.fi\n.SH DESCRIPTION\n.nf\n${tool_help}.fi\n")
string(APPEND page ".SH COMMANDS\n")
foreach(command IN LISTS COMMANDS)
  help_of(command_help ${command})
  string(APPEND page ".SS ${command}\n.nf\n${command_help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${page}")
