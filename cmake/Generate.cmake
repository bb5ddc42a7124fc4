# Build-time generated sources: the page script and the start page with the hosts filled in,
# the page script as a text resource, and the compressed asset table.
set(PV_GENERATED_HOST_SRC)
set(PV_GENERATED_APPCONFIG_SRC)

function(pv_fill_hosts in out)
  file(READ ${in} text)
  string(REPLACE "__APP_HOST__" "${APP_HOST}" text "${text}")
  string(REPLACE "__OLD_HOST__" "${OLD_HOST}" text "${text}")
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY NEWLINE_STYLE UNIX)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()

set(PV_GEN_PAGE_JS ${PV_GEN_DIR}/page/page.js)
set(PV_GEN_START_PAGE ${PV_GEN_DIR}/offline/index.html)
if(EXISTS ${PROJECT_SOURCE_DIR}/src/page/page.js)
  pv_fill_hosts(${PROJECT_SOURCE_DIR}/src/page/page.js ${PV_GEN_PAGE_JS})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/offline/index.html)
  pv_fill_hosts(${PROJECT_SOURCE_DIR}/offline/index.html ${PV_GEN_START_PAGE})
endif()
