#!/usr/bin/env bash
# `cmake --install` of this build tree into a scratch prefix, then: every file where it belongs,
# the programs start without LD_LIBRARY_PATH (also after the whole tree is moved), the desktop
# entry and the manual pages are well-formed, and a tiny consumer builds and runs against the
# installed Ortivel with find_package and with pkg-config.
# usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION GUI(ON|OFF) "CXXFLAGS"
set -euo pipefail
build=$1 source=$2 libdir=$3 version=$4 gui=$5 cxxflags=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/mirovan-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset LD_LIBRARY_PATH

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

programs=(mirovan-cli mirovan-devicesim)
[ "$gui" = ON ] && programs+=(mirovan)
files=(include/ortivel/ortivel.h "$libdir/libortivel.so" "$libdir/libortivel.so.0"
       "$libdir/pkgconfig/ortivel.pc" "$libdir/cmake/Ortivel/OrtivelConfig.cmake"
       "$libdir/cmake/Ortivel/OrtivelConfigVersion.cmake"
       share/man/man1/mirovan-cli.1.gz share/man/man1/mirovan-devicesim.1.gz)
[ "$gui" = ON ] && files+=(share/applications/mirovan.desktop
                           share/icons/hicolor/256x256/apps/mirovan.png)
for p in "${programs[@]}"; do files+=("bin/$p"); done
for f in "${files[@]}"; do [ -e "$prefix/$f" ] || fail "not installed: $f"; done
grep -rIl -e "$build" -e "$source" "$prefix" && fail "installed files name the build or source tree"

# Each program starts and finds the installed library, not the one in the build tree.
check_programs() {  # check_programs PREFIX
  local at=$1 p
  for p in "${programs[@]}"; do
    libs=$(ldd "$at/bin/$p")
    grep -q "not found" <<<"$libs" && fail "$p: a library is not found"
    # The command line plays no sound: it needs no sound libraries on the machine.
    [ "$p" = mirovan-cli ] && grep -q "libQt6Multimedia" <<<"$libs" && fail "$p: links Qt Multimedia"
    [ "$p" = mirovan-devicesim ] && continue  # the simulator reads files with libavformat
    grep -q "libortivel.so.0 => $at/" <<<"$libs" || fail "$p: libortivel.so.0 not from $at"
  done
  grep -q "usage: mirovan-cli" <<<"$("$at/bin/mirovan-cli" --help)" || fail "mirovan-cli --help"
  grep -q "mirovan-devicesim --recordings" <<<"$("$at/bin/mirovan-devicesim" --help)" ||
    fail "mirovan-devicesim --help"
  if [ "$gui" = ON ]; then
    grep -q -- "--device" <<<"$(QT_QPA_PLATFORM=offscreen "$at/bin/mirovan" --help)" ||
      fail "mirovan --help"
  fi
}
check_programs "$prefix"
mv "$prefix" "$work/moved"
check_programs "$work/moved"
mv "$work/moved" "$prefix"

if [ "$gui" = ON ]; then
  desktop-file-validate "$prefix/share/applications/mirovan.desktop" || fail "desktop entry"
fi
for page in mirovan-cli mirovan-devicesim; do
  warnings=$(zcat "$prefix/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
  grep -q "^NAME" <<<"$(MANPATH=$prefix/share/man man -P cat "$page" 2>/dev/null)" || fail "man $page"
done

# A consumer with find_package(Ortivel).
cmake -S "$source/tests/packaging/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_COMPILER_LAUNCHER= \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(Ortivel)"; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
grep -q "libortivel.so.0 => $prefix/" <<<"$(ldd "$work/consumer/consumer")" || fail "consumer library"
[ "$("$work/consumer/consumer" 2>/dev/null | tail -n1)" = ok ] || fail "consumer (find_package) did not run"

# A consumer with pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion ortivel)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086
c++ $cxxflags "$source/tests/packaging/consumer/consumer.cpp" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs ortivel) -Wl,-rpath,"$(pkg-config --variable=libdir ortivel)" ||
  fail "build with pkg-config"
[ "$("$work/consumer-pc" 2>/dev/null | tail -n1)" = ok ] || fail "consumer (pkg-config) did not run"
echo "install layout, programs, desktop entry, man pages and both consumers: ok"
