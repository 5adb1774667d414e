# Script mode: install BUILD_DIR into a fresh prefix under WORK_DIR, then
# configure, build and run the consumer project PROJECT_DIR against it: its
# program `consumer` and every `consumer_*` program beside it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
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
message(STATUS "consumer built and ran against ${prefix}")
