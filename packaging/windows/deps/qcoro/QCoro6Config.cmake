# QCoro6::Core and QCoro6::Network as built by packaging/windows/deps/qcoro (static).
include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Core Network)
get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_qcoro_defs QCOROCORE_STATIC_DEFINE QCORONETWORK_STATIC_DEFINE)
if(NOT TARGET QCoro6::Core)
  add_library(QCoro6::Core STATIC IMPORTED)
  set_target_properties(QCoro6::Core PROPERTIES
    IMPORTED_LOCATION "${_qcoro_prefix}/lib/libQCoro6Core.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_qcoro_prefix}/include/qcoro6/qcoro;${_qcoro_prefix}/include/qcoro6;${_qcoro_prefix}/include/qcoro6/QCoro"
    INTERFACE_COMPILE_DEFINITIONS "${_qcoro_defs}"
    INTERFACE_LINK_LIBRARIES Qt6::Core)
  add_library(QCoro6::Network STATIC IMPORTED)
  set_target_properties(QCoro6::Network PROPERTIES
    IMPORTED_LOCATION "${_qcoro_prefix}/lib/libQCoro6Network.a"
    INTERFACE_LINK_LIBRARIES "QCoro6::Core;Qt6::Network")
  # QCoro's coroutine types are in headers only.
  add_library(QCoro6::Coro INTERFACE IMPORTED)
  set_target_properties(QCoro6::Coro PROPERTIES INTERFACE_LINK_LIBRARIES QCoro6::Core)
endif()
foreach(_c IN LISTS QCoro6_FIND_COMPONENTS)
  set(QCoro6_${_c}_FOUND TRUE)
endforeach()
set(QCoro6_FOUND TRUE)
