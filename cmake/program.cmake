# kv_program_config(<lib> <config-file>): a library holding one program configuration text, its
# start page's host and the shell configuration naming that host: the values that differ between
# builds of the program. The host is derived at build time by program-config-check, with the
# program's own configuration reader and URL parser; a text it refuses fails the build.
set(KV_SHELL_CONFIG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/shell_config_gen.cmake)
function(kv_program_config lib config_file)
  get_filename_component(config_file ${config_file} ABSOLUTE)
  set(host_file ${CMAKE_CURRENT_BINARY_DIR}/${lib}_host.txt)
  set(shell_file ${CMAKE_CURRENT_BINARY_DIR}/${lib}_shell.json)
  add_custom_command(
    OUTPUT ${host_file} ${shell_file}
    COMMAND kv_program_config_check ${config_file} ${host_file}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/config/shell.json.in -DOUT=${shell_file}
            -DHOST_FILE=${host_file} -DICON=${CMAKE_SOURCE_DIR}/config/icon.rgba
            -P ${KV_SHELL_CONFIG_SCRIPT}
    DEPENDS ${config_file} kv_program_config_check ${CMAKE_SOURCE_DIR}/config/shell.json.in
            ${KV_SHELL_CONFIG_SCRIPT}
    COMMENT "Checking the program configuration ${config_file}"
    VERBATIM)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
  kv_embed(OUT ${out} NAMESPACE kv::builtin
           FILES program_config=${config_file} start_host=${host_file} shell_config=${shell_file})
  add_library(${lib} STATIC ${out})
endfunction()

# kv_program(<executable> <config-file>): the program built with that configuration.
function(kv_program exe config_file)
  kv_program_config(${exe}_config ${config_file})
  add_executable(${exe} ${CMAKE_SOURCE_DIR}/src/main/process_entry.cpp)
  target_link_libraries(${exe} PRIVATE kv_main kv_shell_gtk ${exe}_config)
endfunction()
