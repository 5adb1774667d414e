# Script mode: LIBRARY must carry the soname SONAME and export exactly the
# public API (names starting with an underscore belong to the toolchain).
set(expected
  CRC_ZELK LSF_CRC SYNC_LSF SYNC_PKT SYNC_STR ZELK_CRC_POLY
  decode_callsign_bytes decode_callsign_value encode_callsign_bytes encode_callsign_value
  eot_symbols extract_LICH rand_seq randomize_bits randomize_soft_bits
  send_data send_eot send_frame send_preamble send_syncword symbol_map unpack_LICH
  zelk_decode_frame zelk_demap_symbol zelk_find_sps zelk_payload_plausible
  zelk_rx_finish zelk_rx_free zelk_rx_new zelk_rx_push
  zelk_voice_available zelk_voice_decode zelk_voice_encode zelk_voice_free zelk_voice_new)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^_")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ from the public API\n exported: ${exported}\n expected: ${expected}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT headers MATCHES "\n +SONAME +([^\n]*)\n")
  message(FATAL_ERROR "${LIBRARY} has no soname")
endif()
# The whole name: a soname carrying the full version starts with the
# expected one, and breaks every program linked against it at the next release.
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIBRARY} has the soname ${CMAKE_MATCH_1}, not ${SONAME}")
endif()
# The link the loader looks for, beside the library.
get_filename_component(directory ${LIBRARY} DIRECTORY)
if(NOT EXISTS ${directory}/${SONAME})
  message(FATAL_ERROR "no ${SONAME} beside ${LIBRARY}")
endif()
message(STATUS "exports and soname as expected")
