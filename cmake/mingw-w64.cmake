# Cross-compiles for 64-bit Windows with Debian's mingw-w64, and runs the results under wine.
#   deps=$(bash scripts/build-windows-deps.sh | tail -n1)
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUILLMERE_WINDOWS_DEPS="$deps"
# The -posix compilers: the default win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# The static Qt, curl, libzip and OpenSSL that scripts/build-windows-deps.sh built, and nothing of
# the host's.
set(QUILLMERE_WINDOWS_DEPS "$ENV{QUILLMERE_WINDOWS_DEPS}" CACHE PATH "Prefix printed by scripts/build-windows-deps.sh")
set(CMAKE_FIND_ROOT_PATH ${QUILLMERE_WINDOWS_DEPS} /usr/${mingw_triplet})
# Debian's mingw zlib has an import library beside the archive; FindZLIB would take the DLL's.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
# The cross-built Qt runs the host's moc, rcc and uic.
set(QT_HOST_PATH /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the test programs then run under wine without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILLMERE_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMERE_WINE})

# Debian ships GoogleTest as source only for this target; the test tree builds it from there.
set(QUILLMERE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree to build the tests with")
