#!/usr/bin/env bash
# Prepares a working folder for Zaravu: users.cfg naming this machine, and the
# inbox and outbox folders with their three sounds, clave/ for the keys,
# chat/ for the chat's history by day, enviados/ for the delivered
# messages, with one in it, and estado/ for which inbox messages are
# unread. Existing files are kept.
# Usage: scripts/make-demo.sh folder
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
mkdir -p "$folder/inbox" "$folder/outbox" "$folder/chat" "$folder/enviados" "$folder/estado"
# The private channel's keys are made there at the first start.
[ -d "$folder/clave" ] || mkdir -m 700 "$folder/clave"
if [ ! -f "$folder/users.cfg" ]; then
  printf '# Zaravu address book: address, one blank, display name\n127.0.0.1 Este equipo\n' \
    > "$folder/users.cfg"
fi
for sound in inbox/newmsg.wav outbox/msgout.wav outbox/msgfail.wav; do
  [ -f "$folder/$sound" ] || cp "$here/assets/sounds/$(basename "$sound")" "$folder/$sound"
done
# A message delivered earlier, as the composer wrote it (Windows-1252, CR LF,
# the recipient's address first), so the sent box has something to show.
sent="$folder/enviados/2027-01-04 @ 09.30'250.txt"
[ -f "$sent" ] || printf '127.0.0.1\r\nBienvenida\r\nEste mensaje ya se entreg\363.\r\nLos entregados quedan en enviados/.' \
  > "$sent"
echo "Working folder: $folder"
