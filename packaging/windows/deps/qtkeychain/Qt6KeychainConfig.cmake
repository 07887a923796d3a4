# Qt6Keychain::Qt6Keychain as built by packaging/windows/deps/qtkeychain (static).
include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Core)
get_filename_component(_qtkeychain_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Qt6Keychain::Qt6Keychain)
  add_library(Qt6Keychain::Qt6Keychain STATIC IMPORTED)
  set_target_properties(Qt6Keychain::Qt6Keychain PROPERTIES
    IMPORTED_LOCATION "${_qtkeychain_prefix}/lib/libqt6keychain.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_qtkeychain_prefix}/include"
    INTERFACE_LINK_LIBRARIES "Qt6::Core;crypt32;advapi32")
endif()
set(Qt6Keychain_FOUND TRUE)
