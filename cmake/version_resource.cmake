# prnctrl_version_resource(TARGET FILE DESCRIPTION TYPE): a Windows version resource for TARGET,
# whose file is FILE ("Kestrik.dll"), of TYPE VFT_DLL or VFT_APP. Nothing on other systems.
function(prnctrl_version_resource target file description type)
  if(NOT WIN32)
    return()
  endif()
  set(PRNCTRL_RC_FILE ${file})
  set(PRNCTRL_RC_DESCRIPTION ${description})
  set(PRNCTRL_RC_TYPE ${type})
  get_filename_component(PRNCTRL_RC_NAME ${file} NAME_WE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
