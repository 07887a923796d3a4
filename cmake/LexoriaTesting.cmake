# Tests never write into the real home: each gets its own config, runtime and data folders
# inside the build tree, and the offscreen platform so widgets work without a display. The
# programs a test starts keep their history in their working folder (LEXORIA_DATA_DIR=.), as
# they did before the per-user data folder; a test of that folder unsets it.
set(LEXORIA_TEST_ROOT ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${LEXORIA_TEST_ROOT}/config ${LEXORIA_TEST_ROOT}/runtime ${LEXORIA_TEST_ROOT}/home
     ${LEXORIA_TEST_ROOT}/state)
file(CHMOD ${LEXORIA_TEST_ROOT}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

if(WIN32)
  # The test programs of a Windows build, one a line: name, program and time limit, or name
  # and why it is not built.
  set(LEXORIA_WINDOWS_TEST_LIST ${CMAKE_BINARY_DIR}/windows-tests.tsv)
  file(WRITE ${LEXORIA_WINDOWS_TEST_LIST} "")
endif()

# lexoria_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT s] [WRAPPER cmd ...])
function(lexoria_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;WRAPPER" ${ARGN})
  # A missing source stops the configure: a test left out quietly would pass by not running.
  foreach(src ${T_SOURCES})
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "test ${T_NAME}: source ${path} does not exist")
    endif()
  endforeach()
  if(WIN32)
    # The Windows build has no D-Bus: a test that needs it (or another library the build
    # lacks) is made only on request and left out of the Windows run, which lists it with the
    # reason (scripts/test-windows.sh).
    set(missing)
    foreach(lib ${T_LIBS})
      if((lib MATCHES "::" OR lib MATCHES "^(demo_service_lib|fuzz_harness)$") AND NOT TARGET ${lib})
        list(APPEND missing ${lib})
      endif()
    endforeach()
    if(missing)
      add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
      file(APPEND ${LEXORIA_WINDOWS_TEST_LIST} "${T_NAME}\tnot built: needs ${missing}\n")
      return()
    endif()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE lexoria_core Qt6::Test ${T_LIBS})
  # Shared test helpers: #include "task_runner.h", "profile.h", ...
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  lexoria_warnings(${T_NAME})
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.work)
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}> WORKING_DIRECTORY ${workdir})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;LEXORIA_DATA_DIR=.;XDG_CONFIG_HOME=${LEXORIA_TEST_ROOT}/config;XDG_RUNTIME_DIR=${LEXORIA_TEST_ROOT}/runtime;XDG_DATA_HOME=${LEXORIA_TEST_ROOT}/home/data;XDG_STATE_HOME=${LEXORIA_TEST_ROOT}/state;LEXORIA_PROFILE=test-${T_NAME};LEXORIA_NO_KEYCHAIN=1;LEXORIA_SOURCE_DIR=${PROJECT_SOURCE_DIR};LEXORIA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(WIN32)
    file(APPEND ${LEXORIA_WINDOWS_TEST_LIST}
         "${T_NAME}\t${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.exe\t${T_TIMEOUT}\t${workdir}\n")
  endif()
endfunction()

# lexoria_program_path(<var> <program target> <test target>): the path a test is compiled with
# to start a program of the build (tests/support/built_program.h). On Windows it is relative
# to the test program's folder, as the tree may be run elsewhere than where it was built.
function(lexoria_program_path var program test)
  if(WIN32)
    set(${var} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,$<TARGET_FILE_DIR:${test}>>" PARENT_SCOPE)
  else()
    set(${var} "$<TARGET_FILE:${program}>" PARENT_SCOPE)
  endif()
endfunction()
