# The package's upstream version, TVO_PACKAGE_VERSION: 1.0.0 for a build of the tag v1.0.0,
# 1.0.0+git<UTC commit time>.<short hash> for any other commit (so that every later commit on
# main sorts higher and apt offers it as an upgrade), 1.0.0~nogit outside a git checkout.
# The agent's own --version is the project version and does not change with the build.

set(TVO_PACKAGE_VERSION ${PROJECT_VERSION}~nogit)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path logs/HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE tvo_git_paths OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE tvo_git_status ERROR_QUIET)
endif()
if(GIT_FOUND AND tvo_git_status EQUAL 0)
  # A commit or checkout moves HEAD and writes its log: configure again to take the new version.
  string(REPLACE "\n" ";" tvo_git_paths "${tvo_git_paths}")
  foreach(path IN LISTS tvo_git_paths)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    if(EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endforeach()

  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --exact-match --tags --match v${PROJECT_VERSION} HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    RESULT_VARIABLE tvo_not_tagged OUTPUT_QUIET ERROR_QUIET)
  if(tvo_not_tagged EQUAL 0)
    set(TVO_PACKAGE_VERSION ${PROJECT_VERSION})
  else()
    # Seconds, not minutes: two commits can be made within the same minute. The committer
    # date, in UTC whatever the builder's zone, is the one that grows along main.
    set(tvo_saved_tz "$ENV{TZ}")
    set(ENV{TZ} UTC)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd.%h --date=format-local:%Y%m%d%H%M%S
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE tvo_commit OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE tvo_git_status ERROR_QUIET)
    if(DEFINED tvo_saved_tz AND NOT tvo_saved_tz STREQUAL "")
      set(ENV{TZ} "${tvo_saved_tz}")
    else()
      unset(ENV{TZ})
    endif()
    if(tvo_git_status EQUAL 0 AND tvo_commit MATCHES "^[0-9]+\\.[0-9a-f]+$")
      set(TVO_PACKAGE_VERSION ${PROJECT_VERSION}+git${tvo_commit})
    endif()
  endif()
endif()
message(STATUS "Package version: ${TVO_PACKAGE_VERSION}")
