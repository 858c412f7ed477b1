# rss_engine_library(): one RSS engine's RTL, checked against the port
# contract, Verilated under rss_engine_shell.sv and wrapped in the C++ harness
# (rtl_engine.h), as a static library whose factory function makes the engine.
#
#   rss_engine_library(TARGET name SOURCES file.sv... TOP module FACTORY function)
#
# Every such library links the one Verilator run-time library of the build
# (verilator_runtime), so that several engines can share a program.
include(${CMAKE_CURRENT_LIST_DIR}/check_contract.cmake)

# What the function needs wherever it is called: the directory scope of this
# file (and of Verilator's package) is not the caller's.
set(RSS_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(RSS_ENGINE_VERILATOR_CFLAGS "${VERILATOR_CFLAGS}" CACHE INTERNAL "")

# Verilator's run-time, once per build, with the flags and warning waivers
# Verilator's own CMake package finds for its code, and $finish, $stop,
# $fatal and the design's printing of our own (src/verilated_ends.cpp).
if(NOT TARGET verilator_runtime)
  add_library(verilator_runtime STATIC
    ${VERILATOR_ROOT}/include/verilated.cpp
    ${VERILATOR_ROOT}/include/verilated_threads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/verilated_ends.cpp)
  target_include_directories(verilator_runtime SYSTEM PUBLIC
    ${VERILATOR_ROOT}/include ${VERILATOR_ROOT}/include/vltstd)
  target_compile_definitions(verilator_runtime PRIVATE
    VM_COVERAGE=0 VM_SC=0 VM_TRACE=0 VM_TRACE_VCD=0 VM_TRACE_FST=0
    VL_USER_FINISH VL_USER_STOP VL_USER_FATAL VL_PRINTF=rss_engine_printf)
  target_compile_options(verilator_runtime PRIVATE ${RSS_ENGINE_VERILATOR_CFLAGS}
    "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/src/verilated_ends.h")
  target_link_libraries(verilator_runtime PUBLIC ${VERILATOR_MT_CFLAGS} Threads::Threads)
endif()

# A reduction XOR, the stuff of every Toeplitz engine, is one popcnt where
# the processor has it; every x86 host that runs DPDK does (DPDK itself is
# built for corei7).
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mpopcnt RSS_ENGINE_HAVE_POPCNT)

function(rss_engine_library)
  cmake_parse_arguments(arg "" "TARGET;TOP;FACTORY" "SOURCES" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.rtl)
  set(shell ${RSS_ENGINE_DIR}/rss_engine_shell.sv)
  set(fast_cflags ${RSS_ENGINE_VERILATOR_CFLAGS})
  if(RSS_ENGINE_HAVE_POPCNT)
    list(APPEND fast_cflags -mpopcnt)
  endif()
  set(prefix V${arg_TARGET})
  rss_engine_check_contract("${VERILATOR_BIN}" "${arg_TOP}" "${arg_SOURCES}"
                            "${shell}" "${work}")
  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    list(APPEND sources "${path}")
  endforeach()
  list(JOIN sources ", " shown)

  set(RSS_ENGINE_PREFIX ${prefix})
  set(RSS_ENGINE_FACTORY ${arg_FACTORY})
  # A C string in the generated file: a path may hold a quote or a backslash.
  string(REPLACE "\\" "\\\\" described "module ${arg_TOP} from ${shown}")
  string(REPLACE "\"" "\\\"" RSS_ENGINE_DESCRIPTION "${described}")
  configure_file(${RSS_ENGINE_DIR}/src/engine_factory.cpp.in ${work}/engine_factory.cpp @ONLY)

  add_library(${arg_TARGET} STATIC ${work}/engine_factory.cpp)
  target_include_directories(${arg_TARGET} PUBLIC ${RSS_ENGINE_DIR}/include
                             PRIVATE ${RSS_ENGINE_DIR}/src)
  target_link_libraries(${arg_TARGET} PUBLIC verilator_runtime)
  # Registers without a reset start at 0, as an FPGA's do after configuration.
  verilate(${arg_TARGET}
    SOURCES ${shell} ${sources}
    TOP_MODULE rss_engine_shell
    PREFIX ${prefix}
    DIRECTORY ${work}/verilated
    VERILATOR_ARGS -O3 --x-assign fast --x-initial 0 "+define+RSS_ENGINE_TOP=${arg_TOP}"
    OPT_FAST ${fast_cflags}
    OPT_SLOW ${RSS_ENGINE_VERILATOR_CFLAGS})
  # verilate() adds the run-time sources to every target it is given; they
  # come from verilator_runtime instead, once per program.
  get_target_property(target_sources ${arg_TARGET} SOURCES)
  list(FILTER target_sources EXCLUDE REGEX "/include/verilated(_threads)?\\.cpp$")
  set_property(TARGET ${arg_TARGET} PROPERTY SOURCES ${target_sources})

  # The same check at build time, before Verilator runs again on an edited
  # file, so that a broken contract always ends with our line.
  string(REPLACE ";" "$<SEMICOLON>" sources_arg "${sources}")
  add_custom_command(OUTPUT ${work}/contract.stamp
    COMMAND ${CMAKE_COMMAND} -DRSS_VERILATOR=${VERILATOR_BIN} -DRSS_TOP=${arg_TOP}
            -DRSS_SOURCES=${sources_arg} -DRSS_SHELL=${shell}
            -DRSS_WORK_DIR=${work} -DRSS_STAMP=${work}/contract.stamp
            -P ${RSS_ENGINE_DIR}/check_contract.cmake
    DEPENDS ${sources} ${shell} ${RSS_ENGINE_DIR}/check_contract.cmake
    COMMENT "Checking the port contract of RSS engine ${arg_TOP}"
    VERBATIM)
  add_custom_target(${arg_TARGET}_contract DEPENDS ${work}/contract.stamp)
  add_dependencies(${arg_TARGET} ${arg_TARGET}_contract)
endfunction()
