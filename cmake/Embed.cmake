# umbx_embed_data(<target> <symbol> <file>)
# Gzips <file> at build time into a generated source that defines
#   const unsigned char Umbravis::EmbeddedData::<symbol>[]
#   const unsigned int  Umbravis::EmbeddedData::<symbol>_size
# and adds it to <target>. Relative paths are taken from the source root.
function(umbx_embed_data target symbol file)
  if(NOT IS_ABSOLUTE "${file}")
    set(file "${CMAKE_SOURCE_DIR}/${file}")
  endif()
  set(out "${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND umbx_embed "${file}" "${symbol}" "${out}"
    DEPENDS umbx_embed "${file}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
