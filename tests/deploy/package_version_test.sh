#!/usr/bin/env bash
# Shows with dpkg that the package versions sort toward the release: a throwaway repository goes
# from a build outside git through untagged commits, the tag v1.0.0 and the commits after it to
# the tag v1.1.0, and each build must sort above the one before.
# Usage: package_version_test.sh PATH-TO-PackageVersion.cmake
set -euo pipefail
version_cmake=$(realpath "$1")
scratch=$(mktemp -d /tmp/tvo-version-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
repo=$scratch/repo
mkdir "$repo"
cat >"$repo/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(version_fixture VERSION 1.0.0 LANGUAGES NONE)
include($version_cmake)
CMAKE

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# The package version a configure of DIR announces.
version_of() { cmake -S "$1" -B "$1/build" | sed -n 's/^-- Package version: //p'; }
# commit WHEN: an empty commit whose author and committer date is WHEN.
commit() {
  GIT_AUTHOR_DATE=$1 GIT_COMMITTER_DATE=$1 git -C "$repo" commit -q --allow-empty -m "at $1"
}

cp -r "$repo" "$scratch/no-git"
names=(outside-git) versions=("$(version_of "$scratch/no-git")")
step() {
  names+=("$1")
  versions+=("$(version_of "$repo")")
}

git -C "$repo" init -q
git -C "$repo" config user.name tester
git -C "$repo" config user.email tester@example.invalid
# Two hours east of UTC: the version carries the UTC time 10:00:00.
commit 2026-01-01T12:00:00+02:00
# A tag that is no release leaves the version alone.
git -C "$repo" tag deployed-to-staging
step first-commit
commit 2026-01-01T12:00:01+02:00
step second-commit
git -C "$repo" tag -a -m release v1.0.0
step tag-v1.0.0
commit 2026-01-02T09:00:00Z
step after-v1.0.0
commit 2026-01-02T09:00:01Z
step later-after-v1.0.0
commit 2026-01-03T09:00:00Z
git -C "$repo" tag v1.1.0
step tag-v1.1.0

hash() { git -C "$repo" rev-parse --short "$1"; }
expected=(
  '1.0.0~~nogit'
  "1.0.0~git20260101100000.$(hash HEAD~4)"
  "1.0.0~git20260101100001.$(hash HEAD~3)"
  '1.0.0'
  "1.0.0+git20260102090000.$(hash HEAD~2)"
  "1.0.0+git20260102090001.$(hash HEAD~1)"
  '1.1.0'
)
for i in "${!names[@]}"; do
  printf '%-20s %s\n' "${names[$i]}" "${versions[$i]}"
  [ "${versions[$i]}" = "${expected[$i]}" ] || fail "${names[$i]}: expected ${expected[$i]}"
  if [ "$i" -gt 0 ]; then
    # As the package carries it, with the Debian revision.
    dpkg --compare-versions "${versions[$((i - 1))]}-1" lt "${versions[$i]}-1" ||
      fail "${names[$i]} (${versions[$i]}-1) does not sort above ${names[$((i - 1))]} (${versions[$((i - 1))]}-1)"
  fi
done
[ "$failed" = 0 ] && echo "versions sort toward the release"
exit "$failed"
