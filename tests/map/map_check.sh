#!/usr/bin/env bash
# Each folder's module compiles with only its own headers and those of the
# modules it links on its include path (cmake/ZaravuModules.cmake): an
# include the map allows resolves, one against it does not. Every case takes
# the real compile command of a file of the module, as the build runs it,
# and preprocesses one include with it.
# Usage: map_check.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The module's compile command for one of its files, preprocessing only.
command_of() {
  python3 "$here/../support/compile_command.py" "$build/compile_commands.json" "$1" "$2" \
    -E -o "$3"
}

failures=0
# module's file | include | resolves?
while read -r source include expected; do
  [[ -z $source || $source == \#* ]] && continue
  probe="$work/probe.cpp"
  printf '#include "%s"\n' "$include" > "$probe"
  command=$(command_of "$source" "$probe" "$work/probe.i")
  # Refused only when the include itself is not found, not on any error.
  if (cd "$build" && eval "$command") 2> "$work/errors"; then
    got=yes
  elif grep -q -F "$include: No such file or directory" "$work/errors"; then
    got=no
  else
    got=error
  fi
  if [[ $got == "$expected" ]]; then
    echo "ok: $source may include $include: $expected"
  else
    echo "FAIL: $source including $include: expected $expected, got $got"
    cat "$work/errors"
    failures=$((failures + 1))
  fi
done <<'CASES'
# down the map
mail/Receiver.cpp            transport/NMMsg.h           yes
presence/Probe.cpp           platform/Clock.h            yes
app/ui/Startup.cpp           cli/ui/InstanceService.h    yes
cli/ui/InstanceService.cpp   session/Session.h           yes
chat/ui/DizeZuzuList.cpp     presence/PresenceState.h    yes
skin/design/MaskEditor.cpp   skin/ui/CoolForm.h          yes
# sideways, up, and from the logic to the windows
mail/Receiver.cpp            chat/ChatPane.h             no
mail/OutboxWriter.cpp        cli/WorkFolder.h            no
platform/Win1252.cpp         mail/AddressBook.h          no
transport/NMMsg.cpp          mail/MessageFile.h          no
chat/ChatPane.cpp            chat/ui/DizeZuzuList.h      no
cli/ui/InstanceService.cpp   app/ui/Boxes.h              no
session/Session.cpp          app/ui/Boxes.h              no
session/Session.cpp          chat/ui/DizeZuzuList.h      no
skin/ui/CoolForm.cpp         skin/design/CoolFormReg.h   no
controls/ui/actimg.cpp       platform/design/DesignRegistry.h no
CASES

# The windows reach the command line only where the program starts: the
# start-up (the options, the local socket, the instance service) and the
# main window's header, for the host the instance service drives. What a
# window needs to write a message lives below, in mail/. The module map
# cannot say this by itself, since the start-up shares its folder with the
# window.
source_dir=$(cd "$here/../.." && pwd)
while IFS= read -r found; do
  echo "FAIL: only the start-up includes the command line: $found"
  failures=$((failures + 1))
done < <(cd "$source_dir" && grep -H '^#include "cli/' app/ui/*.h app/ui/*.cpp |
  grep -v -e '^app/ui/Startup\.cpp:' -e '^app/ui/Boxes\.h:#include "cli/ui/InstanceHost\.h"$' ||
  true)
[[ $failures -eq 0 ]]
