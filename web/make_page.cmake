# Puts the page together: page.html with its style, its script and the
# worker's script (the compiled module, then worker.js) in place, so that one
# file holds everything.
#   cmake -DSOURCE=web -DMODULE=ardenmere-web.js -DOUTPUT=ardenmere.html -P make_page.cmake

file(READ ${SOURCE}/page.html page)
file(READ ${SOURCE}/page.css style)
file(READ ${SOURCE}/page.js script)
file(READ ${MODULE} module)
file(READ ${SOURCE}/worker.js worker)
set(worker "${module}\n${worker}")
# Inside a script element no text may close it, nor open a comment, in which
# the HTML parser reads such text differently.
foreach(part script worker)
    string(TOLOWER "${${part}}" lower)
    foreach(text "</script" "<!--")
        string(FIND "${lower}" "${text}" found)
        if(NOT found EQUAL -1)
            message(FATAL_ERROR "the page's ${part} holds \"${text}\", which the HTML parser would take")
        endif()
    endforeach()
endforeach()
string(REPLACE "@PAGE_STYLE@" "${style}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${script}" page "${page}")
string(REPLACE "@WORKER_SCRIPT@" "${worker}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
