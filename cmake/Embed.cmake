# Files carried inside the program: the start page, brotli-compressed into the asset table, and
# the page script as a text resource. Both are written at build time by pv_embed.

# pv_embed runs on the build machine: a cross build makes it natively in a small build of its own.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(PV_HOST_TOOLS_DIR ${PROJECT_BINARY_DIR}/host-tools)
  ExternalProject_Add(pv_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
    BINARY_DIR ${PV_HOST_TOOLS_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPV_TOOLS_SOURCE_DIR=${PROJECT_SOURCE_DIR}/tools
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${PV_HOST_TOOLS_DIR}/pv_embed)
  set(PV_EMBED ${PV_HOST_TOOLS_DIR}/pv_embed)
  set(PV_EMBED_TARGET pv_host_tools ${PV_EMBED})
else()
  add_executable(pv_embed ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
  target_link_libraries(pv_embed PRIVATE pv_warnings PkgConfig::BROTLI)
  set(PV_EMBED pv_embed)
  set(PV_EMBED_TARGET pv_embed)
endif()

# A source file that has not been written yet is stood in for by a small placeholder in the
# build tree. The globs are re-checked at build time, so adding the source reconfigures.
function(pv_embed_input source generated placeholder_name placeholder_text out)
  file(GLOB present CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  if(present)
    set(${out} ${generated} PARENT_SCOPE)
  else()
    set(placeholder ${PV_GEN_DIR}/placeholder/${placeholder_name})
    file(CONFIGURE OUTPUT ${placeholder} CONTENT "${placeholder_text}" NEWLINE_STYLE UNIX)
    set(${out} ${placeholder} PARENT_SCOPE)
  endif()
endfunction()

pv_embed_input(offline/index.html ${PV_GEN_START_PAGE} index.html
  "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Pinvale</title></head><body></body></html>\n"
  PV_EMBED_START_PAGE)
pv_embed_input(src/page/page.js ${PV_GEN_PAGE_JS} page.js
  "// The page script is not written yet.\n"
  PV_EMBED_PAGE_JS)

add_custom_command(
  OUTPUT ${PV_GEN_DIR}/embedded_assets.cpp
  COMMAND ${PV_EMBED} assets ${PV_GEN_DIR}/embedded_assets.cpp pv::embedded_assets
          /index.html ${PV_EMBED_START_PAGE}
  DEPENDS ${PV_EMBED_TARGET} ${PV_EMBED_START_PAGE}
  COMMENT "Compressing the start page into the asset table"
  VERBATIM)
add_custom_command(
  OUTPUT ${PV_GEN_DIR}/page_script.cpp
  COMMAND ${PV_EMBED} text ${PV_GEN_DIR}/page_script.cpp pv::page_script ${PV_EMBED_PAGE_JS}
  DEPENDS ${PV_EMBED_TARGET} ${PV_EMBED_PAGE_JS}
  COMMENT "Embedding the page script"
  VERBATIM)
list(APPEND PV_GENERATED_APPCONFIG_SRC ${PV_GEN_DIR}/embedded_assets.cpp)
list(APPEND PV_GENERATED_HOST_SRC ${PV_GEN_DIR}/page_script.cpp)

# Where the embedded files came from, for tests that compare what is served with them.
file(CONFIGURE OUTPUT ${PV_GEN_DIR}/pv/embedded_inputs.hpp CONTENT
"#pragma once
// Generated: the files that the build embedded into the program.
#include <string_view>

namespace pv {
inline constexpr std::string_view EMBEDDED_START_PAGE_FILE = \"@PV_EMBED_START_PAGE@\";
inline constexpr std::string_view EMBEDDED_PAGE_SCRIPT_FILE = \"@PV_EMBED_PAGE_JS@\";
}  // namespace pv
" @ONLY NEWLINE_STYLE UNIX)
