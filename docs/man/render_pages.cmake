# cmake -DGROFF=groff -DPAGES=a.1;b.1 -P render_pages.cmake, in the pages'
# folder: formats each page as man(1) would, with every groff warning on,
# and fails on the first page that draws a warning or an error.
foreach(page IN LISTS PAGES)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page}
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page}: groff exit status ${status}:\n${warnings}")
  endif()
  message(STATUS "${page}: formats without warnings")
endforeach()
