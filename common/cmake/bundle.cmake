# tlv_add_bundle(<target> DIR <folder> SYMBOL <name>)
# Makes a static library defining `const tlv::BundleTable tlv::<name>` over every file below
# <folder>, regenerated whenever a file there changes. Programs declare the symbol with
# `extern const tlv::BundleTable tlv::<name>;` and link the library.
function(tlv_add_bundle target)
  cmake_parse_arguments(ARG "" "DIR;SYMBOL" "" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ARG_DIR}/*")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND tlv_bundle_gen "${ARG_DIR}" "${output}" "${ARG_SYMBOL}"
    DEPENDS tlv_bundle_gen ${inputs}
    COMMENT "Compressing the UI bundle ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  target_link_libraries(${target} PUBLIC tlv_common)
endfunction()
