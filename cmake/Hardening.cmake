# Debian's hardening (what dpkg-buildflags gives with hardening=+all on Debian 12) for every
# optimised build, so that a plain `cmake` and the package checks make the same binary.
# Sanitizer and fuzz trees go without: their instrumentation takes the place of fortify's checks,
# and ASan intercepts the very functions fortify would replace.
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" OR TVO_SANITIZE OR TVO_FUZZ)
  return()
endif()

# Fortify needs the optimiser, which every one of these build types runs; a level the builder
# chose in CMAKE_CXX_FLAGS stays.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# Position-independent executables, so that ASLR moves the program too.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
