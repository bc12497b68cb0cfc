# cmake -DTOOL=<program-config-check> -DSOURCE_DIR=<repo> -DWORK=<dir> -P this
# The build step over whole texts: the built-in one gives its host, a refused one stops the
# build with its message and leaves no host behind.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${SOURCE_DIR}/config/quen.json builtin)

function(run_check name text)
  file(WRITE ${WORK}/${name}.json "${text}")
  execute_process(COMMAND ${TOOL} ${WORK}/${name}.json ${WORK}/${name}.host
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run_check(builtin "${builtin}")
file(READ ${WORK}/builtin.host host)
if(NOT rc EQUAL 0 OR NOT host STREQUAL "www.720yun.com")
  message(FATAL_ERROR "built-in text: exit ${rc}, host '${host}', ${err}")
endif()

function(expect_refused name text expected)
  run_check(${name} "${text}")
  string(FIND "${err}" "${WORK}/${name}.json: program configuration refused: ${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1 OR EXISTS ${WORK}/${name}.host)
    message(FATAL_ERROR "${name}: exit ${rc}, message: ${err}")
  endif()
endfunction()

string(REPLACE "https://www.720yun.com/" "index.html" relative "${builtin}")
expect_refused(relative "${relative}" "the start page \"index.html\" is not an absolute address")
string(REPLACE "Chrome/108.0.0.0 Safari/537.36\"\n    }" "Chrome/108 \\u65e5\"\n    }" agent
       "${builtin}")
expect_refused(agent "${agent}" "the user agent \"Mozilla/5.0 (Windows NT 10.0")
