#!/usr/bin/env bash
# The same sources give the same program from any folder: two copies of the
# sources under different paths, one with its build folder inside it and one
# beside, different file times, each configured as a user configures it (the
# compiler, build type and flags of the build running this test, no compiler
# cache, no SOURCE_DATE_EPOCH given) and built as the program alone. The two
# `zaravu`, stripped, must be the same bytes, and neither, unstripped (with its
# debug information), may name a folder of its build.
# Usage: reproducible_test.sh SOURCE-FOLDER CXX BUILD-TYPE CXX-FLAGS SANITIZE
set -u
source_dir=$(readlink -f "$1")
cxx=$2
build_type=$3
cxx_flags=$4
sanitize=$5
case "$sanitize" in
  ON | on | TRUE | true | 1)
    echo "SKIPPED: a sanitizer build is not what is shipped; the normal build checks this"
    exit 77 ;;
esac
for tool in cmake strip cmp tar; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Paths of different lengths and depths; the second copy's files take the
# time they are unpacked, so a file's time in the program would differ.
one_src="$work/one/zaravu"
one_build="$one_src/build"
two_src="$work/somewhere/else/zaravu-sources"
two_build="$work/somewhere/obj-x86_64"
mkdir -p "$one_src" "$two_src"
copy() {
  tar -C "$source_dir" --exclude='./build' --exclude='./build-*' --exclude='./obj-*' \
    --exclude='./demo' --exclude='./.git' -cf - . | tar -C "$1" "${@:2}" -xf -
}
copy "$one_src"
copy "$two_src" --touch

# Each copy is a checkout of one commit, the same in both (same tree, author
# and time), so the configured time comes from the commit as in a clone.
if command -v git >/dev/null; then
  when=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || when=""
  [[ "$when" =~ ^[0-9]+$ ]] || when=1767225600
  for src in "$one_src" "$two_src"; do
    (cd "$src" && git init -q && git add -A &&
      GIT_AUTHOR_DATE="@$when +0000" GIT_COMMITTER_DATE="@$when +0000" \
        git -c user.name=Zaravu -c user.email=zaravu@zaravu.example -c commit.gpgsign=false \
        commit -q -m sources) || { echo "FAIL: git commit in $src"; exit 1; }
  done
  commit_one=$(git -C "$one_src" rev-parse HEAD)
  commit_two=$(git -C "$two_src" rev-parse HEAD)
  [ "$commit_one" = "$commit_two" ] || { echo "FAIL: the copies are different commits"; exit 1; }
  echo "both copies are commit $commit_one of $(date -u -d "@$when")"
fi

build() {
  local src=$1 bld=$2
  if ! env -u SOURCE_DATE_EPOCH -u CMAKE_CXX_COMPILER_LAUNCHER \
      cmake -S "$src" -B "$bld" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS="$cxx_flags" \
      -DBUILD_TESTING=OFF -DZARAVU_BUILD_TOOLS=OFF \
      >"$bld.configure.log" 2>&1; then
    tail -30 "$bld.configure.log"; echo "FAIL: configuring $src"; exit 1
  fi
  if ! env -u SOURCE_DATE_EPOCH cmake --build "$bld" --target zaravu -j "$jobs" \
      >"$bld.build.log" 2>&1; then
    tail -30 "$bld.build.log"; echo "FAIL: building $src"; exit 1
  fi
}
mkdir -p "$(dirname "$two_build")"
build "$one_src" "$one_build"
build "$two_src" "$two_build"
echo "built with $cxx, build type '${build_type}', flags '${cxx_flags}', $jobs jobs"

failures=0
for pair in "$one_src|$one_build" "$two_src|$two_build"; do
  src=${pair%%|*}
  bld=${pair#*|}
  found=$(grep -c -a -F -e "$src" -e "$bld" -e "$work" "$bld/app/zaravu")
  if [ "$found" -eq 0 ]; then
    echo "ok: no folder of the build in $bld/app/zaravu"
  else
    echo "FAIL: $bld/app/zaravu names a folder of its build:"
    strings -a "$bld/app/zaravu" | grep -F "$work" | sort -u | head -10
    failures=$((failures + 1))
  fi
done

strip -o "$work/one.stripped" "$one_build/app/zaravu"
strip -o "$work/two.stripped" "$two_build/app/zaravu"
if cmp -s "$work/one.stripped" "$work/two.stripped"; then
  echo "ok: the two stripped programs are the same $(stat -c %s "$work/one.stripped") bytes"
else
  echo "FAIL: the two stripped programs differ"
  cmp "$work/one.stripped" "$work/two.stripped"
  echo "$(cmp -l "$work/one.stripped" "$work/two.stripped" | wc -l) bytes differ; strings apart:"
  diff <(strings -a "$work/one.stripped") <(strings -a "$work/two.stripped") | head -20
  # Where they differ, debug information included.
  mkdir "$work/one.sections" "$work/two.sections"
  readelf -S -W "$one_build/app/zaravu" |
    sed -n 's/^ *\[ *[0-9]*\] \([^ ]\+\) \+\([A-Z_]\+\) .*/\1 \2/p' |
    while read -r section type; do
      # Tables objcopy writes afresh, and sections with no bytes in the file.
      case "$section $type" in .symtab* | .strtab* | .shstrtab* | *NULL | *NOBITS) continue ;; esac
      objcopy --dump-section "$section=$work/one.sections/$section" "$one_build/app/zaravu" \
        "$work/discard" 2>/dev/null || continue
      objcopy --dump-section "$section=$work/two.sections/$section" "$two_build/app/zaravu" \
        "$work/discard" 2>/dev/null || continue
      cmp -s "$work/one.sections/$section" "$work/two.sections/$section" ||
        echo "section $section differs"
    done
  for section in .debug_line_str .debug_str; do
    [ -f "$work/one.sections/$section" ] || continue
    diff <(tr '\0' '\n' <"$work/one.sections/$section" | sort -u) \
      <(tr '\0' '\n' <"$work/two.sections/$section" | sort -u) | head -20
  done
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] || exit 1
echo "reproducible build test passed"
