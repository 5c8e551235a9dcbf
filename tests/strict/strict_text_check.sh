#!/usr/bin/env bash
# Bytes and text cross only where it is said how (zaravu_strict_text, in
# cmake/ZaravuOptions.cmake): in every kind of target the build makes, a
# plain literal taken as a QString and a QByteArray taken as a const char*
# fail to build, and the forms that say how still build. Every case takes the
# real compile command of a file of that target, as the build runs it.
# Usage: strict_text_check.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Line 4 and line 5 must each be refused.
cat > "$work/refused.cpp" <<'CPP'
#include <QByteArray>
#include <QString>

QString plainLiteral() { return "texto"; }
const char* bytesAsText(const QByteArray& bytes) { return bytes; }
CPP
cat > "$work/said.cpp" <<'CPP'
#include <QByteArray>
#include <QString>

using namespace Qt::StringLiterals;
QString literal() { return QStringLiteral("texto") + QLatin1String("texto") + u"texto"_s; }
const char* bytesAsText(const QByteArray& bytes) { return bytes.constData(); }
CPP

failures=0
compile() {
  local command
  command=$(python3 "$here/../support/compile_command.py" "$build/compile_commands.json" \
    "$1" "$2" -fsyntax-only)
  (cd "$build" && eval "$command") > "$work/errors" 2>&1
}
fail() {
  echo "FAIL: $1"
  cat "$work/errors"
  failures=$((failures + 1))
}

while read -r source kind; do
  [[ -z $source || $source == \#* ]] && continue
  if ! compile "$source" "$work/said.cpp"; then
    fail "$kind ($source): the forms that say how do not build"
  elif compile "$source" "$work/refused.cpp"; then
    fail "$kind ($source): a plain literal and bytes as text build"
  elif ! grep -q 'refused\.cpp:4:[0-9]*: error' "$work/errors"; then
    fail "$kind ($source): a plain literal builds as a QString"
  elif ! grep -q 'refused\.cpp:5:[0-9]*: error' "$work/errors"; then
    fail "$kind ($source): a QByteArray builds as a const char*"
  else
    echo "ok: $kind ($source)"
  fi
done <<'CASES'
platform/Win1252.cpp             a logic module
app/ui/Startup.cpp               a window module
app/main.cpp                     the program
tools/letrero/main.cpp           a helper program
bench/listing/ListingBench.cpp   a benchmark
tests/support/LogicSupport.cpp   the tests' support
tests/cli/CliTest.cpp            a test program
tests/e2e/mail_e2e_peer.cpp      a test's helper program
CASES
[[ $failures -eq 0 ]]
