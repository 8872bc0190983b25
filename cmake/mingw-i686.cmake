# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model).
# Nothing of this build can run here: wine's 32-bit part does not start.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELMOR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
