# TVO_ARCHITECTURE: Debian's name (amd64, arm64, ...) of the architecture the compiler builds for,
# so that a cross build names its target and not the machine it runs on; TVO_TARGET_PROCESSOR:
# the processor of the same target as the GNU triplet names it (x86_64, aarch64, ...), which is
# RPM's name for the architectures EL hosts run.
if(CMAKE_CXX_COMPILER_TARGET)
  set(tvo_target_triplet ${CMAKE_CXX_COMPILER_TARGET})
else()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE tvo_target_triplet
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(tvo_target_triplet STREQUAL "")
  set(tvo_target_triplet ${CMAKE_SYSTEM_PROCESSOR})
endif()
string(TOLOWER "${tvo_target_triplet}" tvo_target_triplet)
string(REGEX REPLACE "-.*" "" tvo_target_cpu "${tvo_target_triplet}")
set(TVO_TARGET_PROCESSOR ${tvo_target_cpu})

if(tvo_target_cpu STREQUAL "x86_64")
  set(TVO_ARCHITECTURE amd64)
elseif(tvo_target_cpu MATCHES "^i[3-6]86$")
  set(TVO_ARCHITECTURE i386)
elseif(tvo_target_cpu STREQUAL "aarch64")
  set(TVO_ARCHITECTURE arm64)
elseif(tvo_target_cpu MATCHES "^arm" AND tvo_target_triplet MATCHES "eabihf$")
  set(TVO_ARCHITECTURE armhf)
elseif(tvo_target_cpu MATCHES "^arm")
  set(TVO_ARCHITECTURE armel)
elseif(tvo_target_cpu MATCHES "^(powerpc64le|ppc64le)$")
  set(TVO_ARCHITECTURE ppc64el)
elseif(tvo_target_cpu STREQUAL "loongarch64")
  set(TVO_ARCHITECTURE loong64)
else()
  # s390x, riscv64, mips64el: Debian's name is the processor's.
  set(TVO_ARCHITECTURE ${tvo_target_cpu})
endif()
message(STATUS "Target architecture: ${TVO_ARCHITECTURE} (${tvo_target_triplet})")
