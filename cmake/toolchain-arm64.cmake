# Cross build for Debian arm64 on another Debian architecture, with the distribution's cross
# compiler (crossbuild-essential-arm64) and the :arm64 -dev packages:
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkg-config reads the arm64 packages' .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The test programs are listed and run under qemu-user where it is installed.
find_program(TVO_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TVO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TVO_QEMU_AARCH64})
endif()
