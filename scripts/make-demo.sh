#!/usr/bin/env bash
# Prepares a working folder for Zaravu: users.cfg naming this machine, and the
# inbox and outbox folders with their three sounds, clave/ for the keys,
# chat/ for the chat's history by day and estado/ for which inbox messages
# are unread. Existing files are kept.
# Usage: scripts/make-demo.sh folder
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
mkdir -p "$folder/inbox" "$folder/outbox" "$folder/chat" "$folder/estado"
# The private channel's keys are made there at the first start.
[ -d "$folder/clave" ] || mkdir -m 700 "$folder/clave"
if [ ! -f "$folder/users.cfg" ]; then
  printf '# Zaravu address book: address, one blank, display name\n127.0.0.1 Este equipo\n' \
    > "$folder/users.cfg"
fi
for sound in inbox/newmsg.wav outbox/msgout.wav outbox/msgfail.wav; do
  [ -f "$folder/$sound" ] || cp "$here/assets/sounds/$(basename "$sound")" "$folder/$sound"
done
echo "Working folder: $folder"
