# Cross build of the Windows image: 32-bit, with Debian's mingw-w64 compiler in its POSIX thread
# model (std::thread and std::mutex through winpthreads, linked statically). The build itself runs
# nothing it made; with the tests, CMakeLists.txt runs them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(vornix_mingw_triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER ${vornix_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vornix_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${vornix_mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${vornix_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
