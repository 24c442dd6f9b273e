# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, in its POSIX
# threads flavour (the Win32 flavour has no std::thread).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#         [-DARDENMERE_WX_PREFIX=DIR]   wxWidgets for Windows (tools/build-wx-windows.sh)
#         [-DARDENMERE_WINEPREFIX=DIR]  the Wine prefix the tests run in
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARDENMERE_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARDENMERE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARDENMERE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ARDENMERE_MINGW_HOST}-windres)

# Libraries and headers only from the Windows side; programs from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ARDENMERE_MINGW_HOST})
if(ARDENMERE_WX_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ARDENMERE_WX_PREFIX})
    set(wxWidgets_CONFIG_EXECUTABLE ${ARDENMERE_WX_PREFIX}/bin/wx-config)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the Windows programs under Wine, quietly; the tests name the Wine
# prefix, which is ARDENMERE_WINEPREFIX for programs without windows.
find_program(ARDENMERE_WINE wine)
if(ARDENMERE_WINE)
    if(NOT ARDENMERE_WINEPREFIX)
        set(ARDENMERE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
        ${ARDENMERE_WINE})
endif()
