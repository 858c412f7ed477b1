# rxfan on a real card: the card's DMA-engine driver in place of the
# stand-in's register layer.
#
#   qdma_driver_library(TARGET name INCLUDE_DIRS dir... LIBRARIES lib...
#                       HEADERS header...)
#
# makes a static library that gives rxfan the four functions of qdma_regs.h
# from the driver: the driver's LIBRARIES for the three register calls, and
# the device-handle lookup (platform/src/qdma_port_dev.c) built against the
# driver's headers in INCLUDE_DIRS, which hold its ethdev_driver.h. The
# library also compiles the register calls as the driver's HEADERS declare
# them against qdma_regs.h (driver_decls.c), so that a driver whose calls
# differ in any parameter or result type fails the build.
#
# The settings below make rxfan itself against a driver (app/CMakeLists.txt).

set(QDMA_DRIVER_LIBRARY "" CACHE STRING
    "the card driver's libraries that define the register calls (with it, rxfan runs on the card instead of the stand-in)")
set(QDMA_DRIVER_INCLUDE_DIR "" CACHE STRING
    "the card driver's include directories, with its ethdev_driver.h")
set(QDMA_DRIVER_HEADER "rte_pmd_qdma.h" CACHE STRING
    "the driver's headers that declare its three register calls")

# What the function needs wherever it is called.
set(QDMA_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
cmake_path(GET QDMA_DRIVER_DIR PARENT_PATH platform_dir)
set(QDMA_PLATFORM_DIR ${platform_dir} CACHE INTERNAL "")

if(QDMA_DRIVER_LIBRARY)
  if(NOT QDMA_DRIVER_INCLUDE_DIR)
    message(FATAL_ERROR "QDMA_DRIVER_LIBRARY is set but QDMA_DRIVER_INCLUDE_DIR is not: "
                        "name the driver's include directories (with its ethdev_driver.h)")
  endif()
  # The stand-in's and the rig's tests run rxfan on the stand-in, which an
  # rxfan linked against the driver no longer has.
  if("platform" IN_LIST RIG_PARTS)
    message(FATAL_ERROR "QDMA_DRIVER_LIBRARY builds rxfan for the card: set RIG_PARTS to "
                        "app (or checker;app), without the stand-in (platform)")
  endif()
endif()

function(qdma_driver_library)
  cmake_parse_arguments(arg "" "TARGET" "INCLUDE_DIRS;LIBRARIES;HEADERS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.driver)
  set(includes "")
  foreach(header IN LISTS arg_HEADERS)
    string(APPEND includes "#include <${header}>\n")
  endforeach()
  file(CONFIGURE OUTPUT ${work}/qdma_driver_headers.h
       CONTENT "/* The driver's headers that declare its register calls. */\n${includes}")

  add_library(${arg_TARGET} STATIC
    ${QDMA_DRIVER_DIR}/driver_decls.c
    ${QDMA_PLATFORM_DIR}/src/qdma_port_dev.c)
  target_compile_definitions(${arg_TARGET} PRIVATE QDMA_PORT_DEV_FROM_DRIVER)
  target_include_directories(${arg_TARGET}
    PUBLIC ${QDMA_PLATFORM_DIR}/include
    PRIVATE ${work} ${arg_INCLUDE_DIRS})
  # A static driver is linked whole: its registration with DPDK is a
  # constructor in an object that nothing of rxfan refers to.
  set(libraries "")
  foreach(lib IN LISTS arg_LIBRARIES)
    if(lib MATCHES "\\.a$")
      list(APPEND libraries "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    else()
      list(APPEND libraries "${lib}")
    endif()
  endforeach()
  target_link_libraries(${arg_TARGET} PUBLIC ${libraries} PkgConfig::DPDK)
endfunction()
