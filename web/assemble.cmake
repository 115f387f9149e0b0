# Puts the viewer into one page: page.html with page.css, page.js and the
# worker's script (the module, shares.js, then worker.js) in place of its
# markers.
# Run with -DSOURCE=<web folder> -DMODULE=<module script> -DOUTPUT=<page>.
file(READ ${SOURCE}/page.html page)
file(READ ${SOURCE}/page.css style)
file(READ ${SOURCE}/page.js script)
file(READ ${MODULE} module)
file(READ ${SOURCE}/shares.js shares)
file(READ ${SOURCE}/worker.js worker)
set(worker "${module}\n${shares}\n${worker}")
# Inside a script element, these would end it or change how it is read.
foreach(part style script worker)
  string(TOLOWER "${${part}}" lower)
  foreach(bad "</script" "<!--" "</style")
    string(FIND "${lower}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the viewer's ${part} holds '${bad}', which would break the page")
    endif()
  endforeach()
endforeach()
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
string(REPLACE "@WORKER@" "${worker}" page "${page}")
file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
