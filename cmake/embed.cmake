# kv_embed(OUT <cpp> NAMESPACE <ns> FILES <symbol>=<path> ...)
# Generates a source file holding each file's bytes as `extern const std::string_view <symbol>`.
set(KV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_gen.cmake)
function(kv_embed)
  cmake_parse_arguments(ARG "" "OUT;NAMESPACE" "FILES" ${ARGN})
  set(deps)
  set(pairs)
  foreach(pair ${ARG_FILES})
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 1 path)
    list(APPEND deps ${path})
    list(APPEND pairs "${pair}")
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(
    OUTPUT ${ARG_OUT}
    COMMAND ${CMAKE_COMMAND} -DOUT=${ARG_OUT} -DNS=${ARG_NAMESPACE} "-DPAIRS=${pairs_arg}"
            -P ${KV_EMBED_SCRIPT}
    DEPENDS ${deps} ${KV_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_NAMESPACE} texts"
    VERBATIM)
endfunction()
