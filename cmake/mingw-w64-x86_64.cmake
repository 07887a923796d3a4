# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (GCC with POSIX threads, so
# std::thread and the C++20 library work as on Linux).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Libraries and packages come only from the MinGW sysroot and from the folder the Windows
# builds of the dependencies are kept in; programs (moc, rcc, makensis) from the host.
set(LEXORIA_WIN_CACHE "$ENV{LEXORIA_WIN_CACHE}")
if(NOT LEXORIA_WIN_CACHE)
  set(LEXORIA_WIN_CACHE /var/cache/lexoria-windows)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${LEXORIA_WIN_CACHE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand Linux flags to a Windows build.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")
