# kv_program_config(<lib> <config-file>): a library holding one program configuration text and
# its start page's host, the two values that differ between builds of the program.
function(kv_program_config lib config_file)
  file(READ ${config_file} text)
  string(REGEX MATCH
    "\"url\"[ \t\r\n]*:[ \t\r\n]*\"[A-Za-z][A-Za-z0-9+.-]*://([^/:\"?#@]*@)?(\\[[^]\"]*\\]|[^/:\"?#]*)"
    match "${text}")
  string(TOLOWER "${CMAKE_MATCH_2}" host)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config_file})
  set(host_file ${CMAKE_CURRENT_BINARY_DIR}/${lib}_host.txt)
  file(WRITE ${host_file}.tmp "${host}")
  file(COPY_FILE ${host_file}.tmp ${host_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${host_file}.tmp)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
  kv_embed(OUT ${out} NAMESPACE kv::builtin
           FILES program_config=${config_file} start_host=${host_file})
  add_library(${lib} STATIC ${out})
endfunction()

# kv_program(<executable> <config-file>): the program built with that configuration.
function(kv_program exe config_file)
  kv_program_config(${exe}_config ${config_file})
  add_executable(${exe} ${CMAKE_SOURCE_DIR}/src/main/process_entry.cpp)
  target_link_libraries(${exe} PRIVATE kv_main kv_shell_gtk ${exe}_config)
endfunction()
