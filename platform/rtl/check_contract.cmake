# Whether an RSS engine's RTL meets the port contract of rss_engine.sv, in two
# Verilator lint runs: the engine's files alone with its top module, then the
# same under rss_engine_shell.sv. A failure of the first is the module's own
# (a syntax error, a missing file or top); only a failure of the second is the
# contract's, and each ends with one line of ours after Verilator's message
# (a leading space keeps CMake from breaking the line).
#
# Included at configure time (rss_engine_check_contract), and run as a script
# at build time so that an edit of the RTL after configuring is checked too:
#   cmake -DRSS_VERILATOR=... -DRSS_TOP=... -DRSS_SOURCES=a.sv;b.sv
#         -DRSS_SHELL=... -DRSS_WORK_DIR=... [-DRSS_STAMP=file] -P check_contract.cmake

function(rss_engine_check_contract verilator top sources shell work_dir)
  set(ports "inputs clk, rst, key[127:0], hash_len_bits[31:0], in_valid, in_tuple[95:0], \
outputs in_ready, out_valid, out_hash[31:0], out_queue[3:0]")
  list(JOIN sources ", " shown)
  if(NOT top MATCHES "^[A-Za-z_][A-Za-z0-9_$]*$")
    message(FATAL_ERROR " RSS engine RTL: top module name \"${top}\" is not a "
                        "Verilog identifier")
  endif()
  set(absolute "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE)
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR " RSS engine RTL: no such file: ${source}")
    endif()
    list(APPEND absolute "${path}")
  endforeach()

  execute_process(
    COMMAND "${verilator}" --lint-only --top-module "${top}" ${absolute}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(NOTICE "${out}")
    message(FATAL_ERROR " RSS engine RTL: Verilator rejects module ${top} in "
                        "${shown} on its own, before its ports are checked")
  endif()

  # The shell's outputs are undriven where the engine declares one of them
  # an input; UNDRIVEN is enabled for that, and waived for the engine's own
  # files, whose inner signals are the engine's business.
  file(MAKE_DIRECTORY "${work_dir}")
  set(waiver "${work_dir}/rss_engine_contract.vlt")
  set(rules "`verilator_config\n")
  foreach(path IN LISTS absolute)
    string(APPEND rules "lint_off -rule UNDRIVEN -file \"${path}\"\n")
  endforeach()
  file(WRITE "${waiver}" "${rules}")
  execute_process(
    COMMAND "${verilator}" --lint-only -Wwarn-UNDRIVEN --top-module rss_engine_shell
            "+define+RSS_ENGINE_TOP=${top}" "${waiver}" "${shell}" ${absolute}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(NOTICE "${out}")
    message(FATAL_ERROR " RSS engine RTL: module ${top} in ${shown} does not meet "
                        "the RSS engine port contract (${ports}; "
                        "see docs/rtl-engine.md)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  rss_engine_check_contract("${RSS_VERILATOR}" "${RSS_TOP}" "${RSS_SOURCES}"
                            "${RSS_SHELL}" "${RSS_WORK_DIR}")
  if(RSS_STAMP)
    file(TOUCH "${RSS_STAMP}")
  endif()
endif()
