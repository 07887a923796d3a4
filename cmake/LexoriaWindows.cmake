# Windows resources of a program: the icon, version information and the application
# manifest (long paths, UTF-8 code page). Nothing on other platforms.
function(lexoria_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(LEXORIA_RC_DESCRIPTION "${description}")
  set(LEXORIA_RC_FILENAME "${target}.exe")
  set(LEXORIA_RC_ICON "${PROJECT_SOURCE_DIR}/packaging/windows/lexoria.ico")
  set(LEXORIA_RC_MANIFEST "${PROJECT_SOURCE_DIR}/packaging/windows/lexoria.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(MSVC)
    # The MSVC linker merges a listed manifest into the one it writes itself.
    target_sources(${target} PRIVATE ${LEXORIA_RC_MANIFEST})
  else()
    # MinGW's linker writes none, so the resource script embeds it.
    set_property(SOURCE ${rc} APPEND PROPERTY COMPILE_DEFINITIONS LEXORIA_EMBED_MANIFEST)
  endif()
endfunction()
