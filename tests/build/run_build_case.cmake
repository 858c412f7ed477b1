# cmake -DSOURCE_DIR= -DBINARY_DIR= -DC_COMPILER= -DSETTINGS=a|b -DTARGET=
# [-DFAILS_WITH=regex] -P run_build_case.cmake: configures SOURCE_DIR afresh
# in BINARY_DIR with SETTINGS and builds TARGET. The configure must succeed;
# the build must too, or with FAILS_WITH fail with output matching it. The
# scratch tree is removed unless the case fails, for a look at it then.
string(REPLACE "|" ";" settings "${SETTINGS}")
file(REMOVE_RECURSE ${BINARY_DIR})

# SHARED_DRIVER: that library, copied into a directory of its own outside
# the source tree (CMake keeps a library's directory out of an installed
# RUNPATH only when it lies inside the project), is the driver; the copy
# goes with the scratch tree, and stays with it when the case fails.
if(SHARED_DRIVER)
  string(RANDOM LENGTH 8 tag)
  set(driver_dir /tmp/rig-build-case-driver-${tag})
  file(MAKE_DIRECTORY ${driver_dir})
  file(COPY ${SHARED_DRIVER} DESTINATION ${driver_dir})
  get_filename_component(driver_name ${SHARED_DRIVER} NAME)
  list(APPEND settings -DQDMA_DRIVER_LIBRARY=${driver_dir}/${driver_name})
endif()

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

# INSTALL_CHECK: the tree installed into a scratch prefix; its rxfan's
# dynamic section names no directory of the build host's, and its rig is
# told that this rxfan is a card's.
if(INSTALL_CHECK)
  set(prefix ${BINARY_DIR}/installed)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed (exit status ${status}):\n${out}")
  endif()
  execute_process(COMMAND readelf -d ${prefix}/bin/rxfan
    RESULT_VARIABLE status OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
  if(NOT status EQUAL 0 OR dynamic MATCHES "R(UN)?PATH" OR dynamic MATCHES "${BINARY_DIR}"
     OR dynamic MATCHES "${SOURCE_DIR}" OR (driver_dir AND dynamic MATCHES "${driver_dir}"))
    message(FATAL_ERROR "the installed rxfan carries a path of the build's:\n${dynamic}")
  endif()
  file(READ ${prefix}/share/rxfan-rig/riglib/installed.py installed)
  if(NOT installed MATCHES "\nCARD_BUILD = True\n")
    message(FATAL_ERROR "the installed rig does not know its rxfan is a card's:\n${installed}")
  endif()
  execute_process(COMMAND ${prefix}/bin/rig run WORKING_DIRECTORY ${BINARY_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(line "rig: this rxfan is built for a card (against its driver), not the card stand-in: give --eal ARGS with the card's EAL arguments (docs/real-card.md)\n")
  if(NOT status EQUAL 2 OR NOT out STREQUAL "" OR NOT err STREQUAL line)
    message(FATAL_ERROR "the installed card build's rig run without --eal gave exit status "
                        "${status}, output [${out}] and [${err}], not exit status 2 and ${line}")
  endif()
  message(STATUS "the installed rxfan names no path of the build host's")
endif()
if(driver_dir)
  file(REMOVE_RECURSE ${driver_dir})
endif()
file(REMOVE_RECURSE ${BINARY_DIR})
