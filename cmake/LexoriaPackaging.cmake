# Install rules for the two programs and their desktop integration, and the packages made
# from them: NSIS installer and ZIP on Windows, DEB and TGZ on Linux.
if(NOT TARGET lexoria OR NOT TARGET lexoria-cli)
  return()
endif()

if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(runtime_set RUNTIME_DEPENDENCY_SET lexoria_runtime)
endif()
install(TARGETS lexoria lexoria-cli ${runtime_set}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        BUNDLE DESTINATION .)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Cross-built on Linux (scripts/build-windows.sh): windeployqt is a Windows program, so Qt's
  # pieces are installed here. Qt finds its plugins and translations through qt.conf beside
  # the programs.
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(qt_prefix ${qt_core_dll} DIRECTORY)
  get_filename_component(qt_prefix ${qt_prefix} DIRECTORY)
  foreach(dir platforms styles tls imageformats networkinformation)
    set(plugins)
    file(GLOB plugins ${qt_prefix}/plugins/${dir}/*.dll)
    # The offscreen and minimal platforms are for tests, not for teachers.
    list(FILTER plugins EXCLUDE REGEX "q(offscreen|minimal)[.]dll$")
    install(FILES ${plugins} DESTINATION plugins/${dir})
  endforeach()
  # Qt's own Chinese texts (standard dialogs, buttons) from Debian's qt6-translations-l10n.
  install(FILES /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qt_zh_CN.qm
          DESTINATION translations)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/qt.conf "[Paths]\nPrefix = ..\nPlugins = plugins\nTranslations = translations\n")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/qt.conf DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The DLLs the programs and the plugins load, found with MinGW's objdump in Qt's folder, the
  # other dependencies' folders and MinGW's runtime (libstdc++, libgcc_s, libwinpthread).
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                  OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(winpthread_dir ${winpthread} DIRECTORY)
  get_filename_component(libstdcxx_dir ${libstdcxx} DIRECTORY)
  set(runtime_dirs ${qt_prefix}/bin ${libstdcxx_dir} ${winpthread_dir})
  foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND runtime_dirs ${prefix}/bin)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/install_runtime.cmake.in
                 ${CMAKE_BINARY_DIR}/packaging/install_runtime.cmake @ONLY)
  install(SCRIPT ${CMAKE_BINARY_DIR}/packaging/install_runtime.cmake)
elseif(WIN32)
  # Qt's own deployment (windeployqt): the Qt libraries, plugins and translations.
  qt_generate_deploy_app_script(TARGET lexoria FILENAME_VARIABLE lexoria_deploy_script
                                NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${lexoria_deploy_script})
  # The other libraries (QtKeychain, QCoro, SQLite, libcurl, MinGW's runtime) from the folders
  # they were found in; the system's own and Qt's (deployed above) are left out.
  get_filename_component(compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  set(runtime_dirs ${compiler_dir})
  foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND runtime_dirs ${prefix}/bin)
  endforeach()
  if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
    list(APPEND runtime_dirs ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin)
  endif()
  install(RUNTIME_DEPENDENCY_SET lexoria_runtime
          DESTINATION ${CMAKE_INSTALL_BINDIR}
          PRE_EXCLUDE_REGEXES [[api-ms-.*]] [[ext-ms-.*]] [[^Qt6.*]]
          POST_EXCLUDE_REGEXES [[.*[/\\][Ss]ystem32[/\\].*]]
          DIRECTORIES ${runtime_dirs})
  # The compiler's runtime (MSVC's redistributable DLLs).
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
elseif(UNIX AND NOT APPLE)
  # As Debian links its programs (dpkg-buildflags' hardening): every symbol bound at start, so
  # the relocations can all be read-only from then on.
  foreach(program lexoria lexoria-cli)
    target_link_options(${program} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endforeach()
  # A .deb depends on the distribution's Qt, so nothing is bundled here.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lexoria.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # What software centres show: names, summaries, screenshots, releases (AppStream).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/org.example.lexoria.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor/${size}x${size}/apps/lexoria.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  # Debian wants the copyright file and a compressed changelog in the package's doc folder.
  set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/linux/changelog > ${changelog_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/changelog VERBATIM)
  add_custom_target(lexoria_changelog ALL DEPENDS ${changelog_gz})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lexoria)
  # A manual page per program, made from the built program's own --help, so the two say the
  # same; dated by the changelog's last entry, so the same sources give the same page.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(man_pages)
  foreach(program lexoria lexoria-cli)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/packaging/${program}.1)
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/linux/help_to_man.py
              --program $<TARGET_FILE:${program}> --version ${PROJECT_VERSION}
              --changelog ${PROJECT_SOURCE_DIR}/packaging/linux/changelog --output ${page}
      COMMAND gzip -9 -n -c ${page} > ${page}.gz
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/linux/help_to_man.py
              ${PROJECT_SOURCE_DIR}/packaging/linux/changelog
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(lexoria_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME lexoria)
set(CPACK_PACKAGE_VENDOR "Lexoria")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Essay correction report downloads for teachers")
# One text; the line ends keep the Debian description within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Signs a teacher in to the essay correction service, lists the teacher's\n"
       "projects and downloads every student's report PDF of a project into class\n"
       "folders, keeping the download state in a local SQLite database. Includes the\n"
       "console client lexoria-cli.")
set(CPACK_PACKAGE_CONTACT "Lexoria maintainers <maintainers@lexoria.example.org>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Lexoria")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR "NSIS;ZIP")
  set(CPACK_NSIS_DISPLAY_NAME "Lexoria")
  set(CPACK_NSIS_PACKAGE_NAME "Lexoria")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/lexoria.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/lexoria.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\lexoria.exe")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # A 64-bit installer for the 64-bit programs: it runs where 32-bit programs cannot (Wine
  # without its 32-bit part) and writes the 64-bit registry view and Program Files.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # The program finds the history itself (%LOCALAPPDATA%\Lexoria of whoever starts it), so the
  # shortcut passes nothing.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA [=[
  SetOutPath "$INSTDIR\bin"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Lexoria.lnk" "$INSTDIR\bin\lexoria.exe"
  SetOutPath "$INSTDIR"
]=])
  set(CPACK_NSIS_DELETE_ICONS_EXTRA [=[
  Delete "$SMPROGRAMS\$MUI_TEMP\Lexoria.lnk"
]=])
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION education)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded at run time, so the library scan cannot see them: the secret service client for
  # the credential store, and Qt's Chinese dialog texts.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
