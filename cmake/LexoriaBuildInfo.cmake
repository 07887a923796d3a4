# Writes the build's identity (version, commit, build date) into OUT, run at every build
# (cmake -P) so the commit is the one built, not the one configured. The file is rewritten only
# when its text changes, so an unchanged tree recompiles nothing.
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P LexoriaBuildInfo.cmake
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND head)
    set(commit "${head}")
    # Changed tracked files: the build is not exactly that commit, and says so.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
# The build's date in UTC (string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set).
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
set(text "// Generated at build time by cmake/LexoriaBuildInfo.cmake.
#pragma once
#define LEXORIA_BUILD_VERSION \"${VERSION}\"
#define LEXORIA_BUILD_COMMIT \"${commit}\"
#define LEXORIA_BUILD_DATE \"${build_date}\"
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
