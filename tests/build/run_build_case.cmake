# cmake -DSOURCE_DIR= -DBINARY_DIR= -DC_COMPILER= -DSETTINGS=a|b -DTARGET=
# [-DFAILS_WITH=regex] -P run_build_case.cmake: configures SOURCE_DIR afresh
# in BINARY_DIR with SETTINGS and builds TARGET. The configure must succeed;
# the build must too, or with FAILS_WITH fail with output matching it. The
# scratch tree is removed unless the case fails, for a look at it then.
string(REPLACE "|" ";" settings "${SETTINGS}")
file(REMOVE_RECURSE ${BINARY_DIR})

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -DCMAKE_C_COMPILER=${C_COMPILER}
          ${settings}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed (exit status ${status}):\n${out}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGET} --parallel 2
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(FAILS_WITH)
  if(status EQUAL 0)
    message(FATAL_ERROR "${TARGET} built, but must fail with \"${FAILS_WITH}\":\n${out}")
  endif()
  if(NOT out MATCHES "${FAILS_WITH}")
    message(FATAL_ERROR "${TARGET} failed, but not with \"${FAILS_WITH}\":\n${out}")
  endif()
  message(STATUS "${TARGET} fails as it must: ${CMAKE_MATCH_0}")
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed to build (exit status ${status}):\n${out}")
else()
  message(STATUS "${TARGET} builds")
endif()
file(REMOVE_RECURSE ${BINARY_DIR})
