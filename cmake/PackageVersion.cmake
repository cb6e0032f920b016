# The package's upstream version, TVO_PACKAGE_VERSION, chosen so that apt offers every newer build
# as an upgrade and the release above the builds that led to it:
#   the commit tagged vX                    X
#   a commit after the tag vX               X+git<UTC commit time>.<short hash>
#   a commit before any release tag         <project version>~git<UTC commit time>.<short hash>
#   outside a git checkout                  <project version>~~nogit (below every build from git)
# The agent's own --version is the project version and does not change with the build.

set(TVO_PACKAGE_VERSION ${PROJECT_VERSION}~~nogit)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path logs/HEAD --git-path refs/tags
            --git-path packed-refs
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE tvo_git_paths OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE tvo_git_status ERROR_QUIET)
endif()
if(GIT_FOUND AND tvo_git_status EQUAL 0)
  # A commit or checkout moves HEAD and writes its log, a tag writes its ref: configure again to
  # take the new version.
  string(REPLACE "\n" ";" tvo_git_paths "${tvo_git_paths}")
  foreach(path IN LISTS tvo_git_paths)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    if(EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endforeach()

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

  # The nearest release tag behind HEAD and how many commits lie between them.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --tags --long --match "v[0-9]*" HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE tvo_described OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE tvo_describe_status ERROR_QUIET)

  if(tvo_git_status EQUAL 0 AND tvo_commit MATCHES "^[0-9]+\\.[0-9a-f]+$")
    if(tvo_describe_status EQUAL 0 AND tvo_described MATCHES "^v(.+)-([0-9]+)-g[0-9a-f]+$")
      if(CMAKE_MATCH_2 EQUAL 0)
        set(TVO_PACKAGE_VERSION ${CMAKE_MATCH_1})
      else()
        set(TVO_PACKAGE_VERSION ${CMAKE_MATCH_1}+git${tvo_commit})
      endif()
    else()
      set(TVO_PACKAGE_VERSION ${PROJECT_VERSION}~git${tvo_commit})
    endif()
  endif()
endif()
message(STATUS "Package version: ${TVO_PACKAGE_VERSION}")
