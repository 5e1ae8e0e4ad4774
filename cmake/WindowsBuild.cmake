# SPDX-License-Identifier: MIT
# The Windows build (the windows preset, cmake/mingw-w64-x86_64.cmake): the layers under the
# programs on Windows' own COM, libusb-1.0 built from Debian's source package, and the tests, which
# CTest runs under Wine (scripts/wine-run) in a prefix of the build tree's own.
include(cmake/Warnings.cmake)
# Windows' interfaces have public non-virtual destructors, as COM's objects are never deleted
# through them; ComObject's destructor is virtual.
target_compile_options(kelvora_warnings INTERFACE -Wno-non-virtual-dtor)
# windows.h without its min and max macros and the parts that nothing here uses; Windows 10's API.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

# libusb-1.0 for Windows, built when the build first needs it and kept in the build tree.
set(KELVORA_LIBUSB_WINDOWS_DIR ${CMAKE_BINARY_DIR}/libusb-windows)
set(KELVORA_LIBUSB_WINDOWS_DLL ${KELVORA_LIBUSB_WINDOWS_DIR}/install/bin/libusb-1.0.dll)
set(KELVORA_LIBUSB_WINDOWS_INCLUDE ${KELVORA_LIBUSB_WINDOWS_DIR}/install/include/libusb-1.0)
add_custom_command(
  OUTPUT ${KELVORA_LIBUSB_WINDOWS_DLL} ${KELVORA_LIBUSB_WINDOWS_INCLUDE}/libusb.h
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/libusb-windows ${KELVORA_LIBUSB_WINDOWS_DIR}
          ${CMAKE_C_COMPILER}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/libusb-windows
  COMMENT "libusb-1.0 for Windows, from Debian's source package"
  VERBATIM)
add_custom_target(libusb_windows_build DEPENDS ${KELVORA_LIBUSB_WINDOWS_DLL})
# Its header, for what calls libusb; the DLL is loaded at run time, never linked.
add_library(kelvora_libusb_windows_headers INTERFACE)
target_include_directories(kelvora_libusb_windows_headers SYSTEM INTERFACE
                           ${KELVORA_LIBUSB_WINDOWS_INCLUDE})
add_dependencies(kelvora_libusb_windows_headers libusb_windows_build)

# The layers under the programs, the same folders as on Linux; the window on the form layer as a
# native Win32 form, and the installer.
add_subdirectory(common)
add_subdirectory(platform/com)
add_subdirectory(driver)
add_subdirectory(device)
add_subdirectory(platform/usbiocom)
add_subdirectory(cli)
add_subdirectory(form)
add_subdirectory(win32)
add_subdirectory(packaging/windows)

if(BUILD_TESTING)
  # Each test program runs under Wine; the prefix is made at the first run.
  set(KELVORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run;${KELVORA_WINE_PREFIX})
  # GoogleTest from Debian's source package, built with this compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(virtual-device/windows)
  add_subdirectory(tests/windows)
  add_subdirectory(tests/win32)
  add_subdirectory(bench/windows)
endif()
