#!/usr/bin/env bash
# The command line of the program as shipped: --help and --version without a
# display, --send into the outbox when nothing runs, the refusals that write
# nothing, a second start that shows the first one's window, a start on
# another folder that keeps the port error, and the local socket that serves
# its own user only and bounded, well-formed requests. Runs in a private
# network namespace, so the fixed ports are ours.
# Usage: cli_program.sh path/to/zaravu [path/to/selection_owner]
# pass and fail always succeed, so A && pass || fail is an if-then-else here.
# shellcheck disable=SC2015
set -u
zaravu=$(readlink -f "$1")
selection_owner=${2:+$(readlink -f "$2")}

if [ -z "${ZARAVU_IN_NAMESPACE:-}" ]; then
  # As root, a network namespace alone: other uids stay real for the socket test.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    ZARAVU_IN_NAMESPACE=root exec unshare -n bash "$0" "$@"
  fi
  if unshare -rn true 2>/dev/null; then ZARAVU_IN_NAMESPACE=user exec unshare -rn bash "$0" "$@"; fi
  echo "SKIPPED: cannot make a private network namespace here (unshare -n)"
  exit 77
fi
ip link set lo up
# The system's own interpreter: another uid may not reach a per-user one.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
wait_for() { for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done; return 1; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() { local p; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/run HOME=$work/home XDG_DATA_HOME=$work/home/data
# No office address book unless a step makes one: /etc/zaravu/users.cfg of
# this machine is never read here.
export ZARAVU_SYSTEM_BOOK=$work/no-office-book
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
a=$work/a
mkdir -p "$a/inbox" "$a/outbox"
printf '127.0.0.1 Este equipo\r\n10.9.9.9 Caf\xe9 Sur\r\n' > "$a/users.cfg"

# 1. --help and --version: no display, no window, no port, exit 0.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$zaravu" --help 2>&1); code=$?
[ $code -eq 0 ] && pass "--help ends with 0 without a display" || fail "--help exit code $code: $out"
grep -q '^Uso: zaravu \[opciones\]' <<<"$out" && grep -q -- '--user-folder' <<<"$out" \
  && grep -q -- '--body-file <FICHERO>' <<<"$out" && pass "--help is Spanish and names the options" \
  || fail "--help text: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$zaravu" --version 2>&1); code=$?
[ $code -eq 0 ] && [ "$out" = "zaravu 0.1" ] && pass "--version prints 'zaravu 0.1' and ends with 0" \
  || fail "--version: $code '$out'"
[ -z "$(ls -A "$XDG_RUNTIME_DIR")" ] && ! listening 6711 && pass "neither opened a socket or a port" \
  || fail "--help or --version left a socket or a port"
"$zaravu" --frobnicate >/dev/null 2>"$work/err"; code=$?
[ $code -eq 2 ] && grep -q 'Opción desconocida' "$work/err" && pass "an unknown option is refused in Spanish with 2" \
  || fail "unknown option: $code $(cat "$work/err")"

# 1b. --user-folder prepares $XDG_DATA_HOME/zaravu on first use.
"$zaravu" --user-folder --status >/dev/null 2>&1; code=$?
u=$XDG_DATA_HOME/zaravu
if [ $code -eq 0 ] && [ -s "$u/inbox/newmsg.wav" ] && [ -s "$u/outbox/msgout.wav" ] \
   && [ -s "$u/outbox/msgfail.wav" ] && [ -d "$u/enviados" ] && grep -q '^#' "$u/users.cfg"; then
  pass "--user-folder prepared its folder: inbox/, outbox/, enviados/, the sounds, a commented users.cfg"
else
  fail "--user-folder: code $code, $(find "$u" 2>/dev/null | tr '\n' ' ')"
fi

# 1c. An office's address book: a new user folder's users.cfg lists its
# entries as comments, and --user-folder reads it first, the user's own
# after it; a plain folder reads only its own.
printf '127.0.0.1 Oficina\r\n127.0.0.2 Recepcion\r\n' > "$work/office.cfg"
office_home=$work/office-home
out=$(XDG_DATA_HOME=$office_home ZARAVU_SYSTEM_BOOK=$work/office.cfg "$zaravu" --user-folder --status); code=$?
grep -qx '# 127.0.0.2 Recepcion' "$office_home/zaravu/users.cfg" \
  && ! grep -qv '^#' "$office_home/zaravu/users.cfg" \
  && pass "a new user folder's users.cfg names the office's entries in comments" \
  || fail "office copy: $(cat "$office_home/zaravu/users.cfg")"
[ $code -eq 0 ] && grep -q '(2 equipos)' <<<"$out" && grep -q 'Oficina' <<<"$out" \
  && pass "--user-folder reads the office's book" || fail "office book: $code $out"
printf '127.0.0.2 Mi recepcion\r\n127.0.0.3 Casa\r\n' >> "$office_home/zaravu/users.cfg"
out=$(XDG_DATA_HOME=$office_home ZARAVU_SYSTEM_BOOK=$work/office.cfg "$zaravu" --user-folder --status)
names=$(grep -o 'Oficina\|Mi recepcion\|Recepcion\|Casa' <<<"$out" | tr '\n' ' ')
[ "$names" = "Oficina Mi recepcion Casa " ] && grep -q '(3 equipos)' <<<"$out" \
  && pass "the user's entries follow the office's, and rename an office address" \
  || fail "merged book: '$names' $out"
out=$(ZARAVU_SYSTEM_BOOK=$work/office.cfg "$zaravu" --dir "$a" --status)
grep -q '(2 equipos)' <<<"$out" && ! grep -q 'Oficina' <<<"$out" \
  && pass "a plain folder reads only its own users.cfg" || fail "plain folder: $out"

# 2. --send with nothing running: the file waits in the outbox, exit 0.
printf 'Primera l\xc3\xadnea\n\n\xc3\x9altima: 5 \xe2\x82\xac\n' > "$work/body.txt"
out=$("$zaravu" --dir "$a" --send --to 'Café Sur' --subject 'Saludo €' --body-file "$work/body.txt"); code=$?
files=("$a"/outbox/*.txt)
if [ $code -eq 0 ] && [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ]; then
  pass "--send without an instance writes one outbox file and ends with 0"
  cmp -s "${files[0]}" <(printf '10.9.9.9\r\nSaludo \x80\r\nPrimera l\xednea\r\n\r\n\xdaltima: 5 \x80\r\n') \
    && pass "the outbox file holds the composer's Windows-1252 bytes" || { fail "outbox bytes"; od -c "${files[0]}"; }
  grep -q 'saldrá cuando Zaravu arranque' <<<"$out" && grep -q 'a los 10 segundos' <<<"$out" && grep -qF "$a/outbox/" <<<"$out" \
    && pass "it says where the file is and when it goes" || fail "message: $out"
else
  fail "--send without an instance: code $code, files ${files[*]}"
fi
rm -f "$a"/outbox/*.txt

# 2b. Eight --send at once with nothing running: each takes a name of its own.
sends=()
for i in 1 2 3 4 5 6 7 8; do
  printf 'cuerpo %s\n' "$i" | "$zaravu" --dir "$a" --send --to 'Este equipo' --subject "a la vez $i" >/dev/null 2>"$work/at-once-$i.err" &
  sends+=($!)
done
codes=""; for p in "${sends[@]}"; do wait "$p"; codes+="$? "; done
saved=$(cat "$a"/outbox/*.txt 2>/dev/null | grep -c '^a la vez [1-8]')
[ "$codes" = "0 0 0 0 0 0 0 0 " ] && [ "$saved" -eq 8 ] && [ "$(find "$a/outbox" -type f | wc -l)" -eq 8 ] \
  && pass "eight --send at once: eight files, all ended with 0" \
  || fail "eight at once: codes $codes, $saved saved: $(ls "$a/outbox") $(cat "$work"/at-once-*.err)"
rm -f "$a"/outbox/*.txt

# 3. Refusals: exit 2, a message, nothing written.
long=$(head -c 10000 /dev/zero | tr '\0' x)
refused() {
  local what=$1; shift
  "$@" >/dev/null 2>"$work/err"; local c=$?
  if [ $c -eq 2 ] && [ -s "$work/err" ] && [ -z "$(ls "$a/outbox")" ]; then pass "$what: 2, nothing written"
  else fail "$what: code $c, outbox $(ls "$a/outbox"), $(cat "$work/err")"; fi
}
refused "unknown recipient" "$zaravu" --dir "$a" --send --to Nadie --subject s --body-file "$work/body.txt"
refused "overlong body line" sh -c "printf '%s' '$long' | '$zaravu' --dir '$a' --send --to 'Este equipo' --subject s"
refused "overlong subject" "$zaravu" --dir "$a" --send --to 'Este equipo' --subject "$long" --body-file "$work/body.txt"
# A character beyond the code page is the nine bytes of its reference: 1112
# on a line are 10008 bytes.
emoji_line() { local i; for ((i = 0; i < $1; ++i)); do printf '\360\237\230\200'; done; }
emoji_line 1112 > "$work/emoji.txt"
refused "1112 emoji on one line" "$zaravu" --dir "$a" --send --to 'Este equipo' --subject s --body-file "$work/emoji.txt"
refused "a body that is not UTF-8" sh -c "printf 'caf\351' | '$zaravu' --dir '$a' --send --to 'Este equipo' --subject s"
refused "a NUL byte in the body" sh -c "printf 'a\\000b' | '$zaravu' --dir '$a' --send --to 'Este equipo' --subject s"
# Lines that fit, 65 MiB of them: over the bound, refused before anything is written.
head -c $((65 << 20)) /dev/zero | tr '\0' 'x' | fold -w 9000 > "$work/huge.txt"
refused "a body over 64 MiB" "$zaravu" --dir "$a" --send --to 'Este equipo' --subject s --body-file "$work/huge.txt"
grep -q '64 MiB' "$work/err" && pass "the refusal names the bound" || fail "bound text: $(cat "$work/err")"
# A body that never ends is read to the bound and one byte more, not
# further: within 1 GiB of address space it is refused, not out of memory.
# AddressSanitizer reserves terabytes of shadow at start, so there the
# address-space bound is the sanitizer's own memory; the normal build checks it.
as_limit=(prlimit --as=$((1 << 30)))
ldd "$zaravu" 2>/dev/null | grep -q libasan && as_limit=()
"${as_limit[@]}" "$zaravu" --dir "$a" --send --to 'Este equipo' --subject s \
  --body-file /dev/urandom >/dev/null 2>"$work/err"; code=$?
[ $code -eq 2 ] && grep -q '64 MiB' "$work/err" && [ -z "$(ls "$a/outbox")" ] \
  && pass "--body-file /dev/urandom ends with 2 at the bound, in 1 GiB of address space" \
  || fail "/dev/urandom: code $code, $(cat "$work/err")"
"$zaravu" --dir "$work/nonexistent" --status >/dev/null 2>"$work/err"; code=$?
[ $code -eq 2 ] && grep -q 'No existe la carpeta' "$work/err" && pass "--dir of a folder that is not there ends with 2" \
  || fail "--dir nonexistent: $code $(cat "$work/err")"
grep -q 'de más de 9999 caracteres' <("$zaravu" --dir "$a" --send --to 'Este equipo' --subject s --body-file "$work/emoji.txt" 2>&1) \
  && pass "the refusal counts bytes and says so as for any long line" || fail "refusal text"
emoji_line 1111 > "$work/emoji.txt"
"$zaravu" --dir "$a" --send --to 'Este equipo' --subject 'caf&#233; ✓' --body-file "$work/emoji.txt" >/dev/null 2>&1; code=$?
stored=$(find "$a/outbox" -name '*.txt')
expected_emoji=$(printf '127.0.0.1\r\ncaf&#233; &#10003;\r\n'; for ((i = 0; i < 1111; ++i)); do printf '&#128512;'; done)
[ $code -eq 0 ] && [ "$(cat "$stored")" = "$expected_emoji" ] \
  && pass "1111 emoji fill a line: saved as references, what was typed kept" || fail "1111 emoji: $code"
rm -f "$a"/outbox/*
"$zaravu" --dir "$a" --chat --to 'Este equipo' hola >/dev/null 2>"$work/err"; code=$?
[ $code -ne 0 ] && grep -q 'no está en marcha' "$work/err" && pass "--chat without an instance fails and says why" \
  || fail "--chat without an instance: $code $(cat "$work/err")"

out=$("$zaravu" --dir "$a" --status); code=$?
[ $code -eq 0 ] && grep -q 'no está en marcha' <<<"$out" && grep -q '127.0.0.1 *Zaravu cerrado' <<<"$out" \
  && pass "--status without an instance probes the entries itself" || fail "--status alone: $code $out"

# --find reads the box itself: one tab-separated line per match, 1 for none.
found="$a/inbox/2002-05-12 @ 14.30'457.txt"
printf '10.0.0.9\r\nReuni\363n\r\ncuerpo\r\n' >"$found"
out=$("$zaravu" --dir "$a" --find REUNION); code=$?
[ $code -eq 0 ] && [ "$out" = "$(printf '12/05/2002 14.30\t10.0.0.9\tReunión\t2002-05-12 @ 14.30'"'"'457.txt')" ] \
  && pass "--find prints the date, the peer, the subject and the file of a match" || fail "--find: $code $out"
# A character beyond the code page is found by itself and printed as itself.
printf '10.0.0.9\r\nReuni\363n &#128512;\r\n&#321;\363d&#378;\r\n' >"$found"
out=$("$zaravu" --dir "$a" --find 😀); code=$?
out2=$("$zaravu" --dir "$a" --find ŁÓDŹ)
[ $code -eq 0 ] && [ "$out" = "$(printf '12/05/2002 14.30\t10.0.0.9\tReunión 😀\t2002-05-12 @ 14.30'"'"'457.txt')" ] \
  && [ "$out2" = "$out" ] \
  && pass "--find finds and prints characters beyond the code page" || fail "--find 😀: $code $out / $out2"
# A reference to a control character (CSI, U+009B) is no way to the terminal.
printf '10.0.0.9\r\nAviso &#155;2J\r\ncuerpo\r\n' >"$found"
out=$("$zaravu" --dir "$a" --find aviso)
[[ "$out" == *$'\tAviso &#155;2J\t'* ]] && [[ "$out" != *$'\xc2\x9b'* ]] \
  && pass "--find prints a control character's reference as its text" || fail "--find CSI: $out"
out=$("$zaravu" --dir "$a" --find nada --box outbox); code=$?
[ $code -eq 1 ] && [ -z "$out" ] && pass "--find with no match prints nothing and ends with 1" \
  || fail "--find without a match: $code $out"
rm -f "$found"
# The sent box is searched like the others, by its folder's name.
mkdir "$a/enviados"
printf '10.9.9.9\r\nPlanos del almac\351n\r\nvan adjuntos\r\n' >"$a/enviados/2002-05-13 @ 09.05'12.txt"
out=$("$zaravu" --dir "$a" --find ALMACEN --box enviados); code=$?
none=$("$zaravu" --dir "$a" --find ALMACEN); none_code=$?
[ $code -eq 0 ] && [ "$out" = "$(printf '13/05/2002 09.05\tCaf\303\251 Sur\tPlanos del almac\303\251n\t2002-05-13 @ 09.05'"'"'12.txt')" ] \
  && [ $none_code -eq 1 ] && [ -z "$none" ] \
  && pass "--find --box enviados searches the delivered messages, the inbox does not hold them" \
  || fail "--find --box enviados: $code $out / $none_code $none"
rm -r "$a/enviados"

# 4. A running instance; a second start on its folder shows it and ends with 0.
(cd "$a" && exec env QT_QPA_PLATFORM=offscreen "$zaravu") >"$work/first.log" 2>&1 & first=$!; pids+=("$first")
socket_up() { ls "$XDG_RUNTIME_DIR"/zaravu-* >/dev/null 2>&1; }
wait_for listening 6711 && wait_for socket_up || fail "the instance does not listen"
out=$(cd "$a" && QT_QPA_PLATFORM=offscreen timeout 20 "$zaravu" 2>&1); code=$?
[ $code -eq 0 ] && grep -q 'ya está en marcha' <<<"$out" && pass "a second start on the folder ends with 0 and says so" \
  || fail "second start: $code $out"
kill -0 "$first" 2>/dev/null && pass "the first instance goes on" || fail "the first instance ended"
# Through --dir, a relative path and a link the folder is the same one.
ln -s "$a" "$work/link"
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 20 "$zaravu" --dir link >/dev/null 2>&1); code=$?
[ $code -eq 0 ] && pass "the same folder through a link is the same instance" || fail "start through a link: $code"

# 5. Another folder: the ports are held by someone else, today's error stays.
mkdir -p "$work/b/inbox" "$work/b/outbox"
(cd "$work/b" && exec env QT_QPA_PLATFORM=offscreen "$zaravu") >"$work/second.log" 2>&1 & other=$!; pids+=("$other")
port_error() { grep -q "puerto 6711" "$work/second.log"; }
if wait_for port_error && kill -0 "$other" 2>/dev/null && kill -0 "$first" 2>/dev/null; then
  pass "a start on another folder meets the port error"
else
  fail "the start on another folder: $(cat "$work/second.log")"
fi
kill -TERM "$other"; wait "$other"

# 5b. A body far over the socket's 1 MiB request bound goes through the
# instance whole: 50,000 lines, about 3 MB, delivered to itself.
seq 1 50000 | sed 's/^/l\xc3\xadnea n\xc3\xbamero /; s/$/ ..................................................../' > "$work/big.txt"
out=$("$zaravu" --dir "$a" --send --to 'Este equipo' --subject Grande --body-file "$work/big.txt" 2>&1); code=$?
stored() { grep -l '^Grande' "$a"/inbox/*.txt >/dev/null 2>&1; }
if [ $code -eq 0 ] && grep -q 'Entregado' <<<"$out" && wait_for stored; then
  got=$(grep -l '^Grande' "$a"/inbox/*.txt)
  cmp -s "$got" <(printf '127.0.0.1\r\nGrande\r\n'; sed 's/\xc3\xad/\xed/; s/\xc3\xba/\xfa/; s/$/\r/' "$work/big.txt") \
    && pass "a 3 MB body through the running instance is stored whole" || fail "big body bytes differ: $(wc -c < "$got")"
  rm -f "$got"
else
  fail "big body through the instance: $code $out"
fi

# 6. Bad and oversized requests are refused with a message; the instance goes on.
sock=$(ls "$XDG_RUNTIME_DIR"/zaravu-*)
ask() { "$py" - "$sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print("connect:", e.strerror); sys.exit(0)
kind = sys.argv[2]
data = {"big": b'{"op":"status","x":"' + b"x" * (1 << 20) + b'"}\n',
        "junk": b"\x00\x01 esto no es json\n",
        "status": b'{"op":"status"}\n'}[kind]
try:
    s.sendall(data)
except OSError:
    pass
reply = b""
while not reply.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk: break
    reply += chunk
print(reply.decode("utf-8", "replace").strip())
PY
}
grep -q '1 MiB' <<<"$(ask big)" && pass "a request over 1 MiB is refused with a message" || fail "oversized: $(ask big)"
grep -q 'mal formada' <<<"$(ask junk)" && pass "a malformed request is refused with a message" || fail "malformed: $(ask junk)"
out=$("$zaravu" --dir "$a" --status); code=$?
[ $code -eq 0 ] && grep -q 'está en marcha' <<<"$out" && grep -q 'Café Sur' <<<"$out" \
  && pass "the instance still answers its user (--status)" || fail "status after bad requests: $code $out"
grep -q 'conectado\|sin comprobar' <<<"$out" && pass "--status gives each entry's presence" || fail "presence in --status: $out"
"$zaravu" --dir "$a" --check 'Este equipo' >"$work/check" 2>&1; code=$?
[ $code -eq 0 ] && pass "--check of a running Zaravu ends with 0" || fail "--check: $code $(cat "$work/check")"
# 6c. The running program reads its book again: replaced as an editor
# saves, deleted (the last good book stays, said once), restored.
cp "$a/users.cfg" "$work/users.saved"
printf '127.0.0.3 Recien llegado\r\n10.9.9.9 Caf\xe9 Sur\r\n' > "$a/users.cfg.new"
mv "$a/users.cfg.new" "$a/users.cfg"
status_has() { "$zaravu" --dir "$a" --status | grep -q "$1"; }
wait_for status_has 'Recien llegado' && ! status_has 'Este equipo' \
  && pass "the running program takes a replaced users.cfg" || fail "replaced book: $("$zaravu" --dir "$a" --status)"
rm "$a/users.cfg"
said() { grep -q 'No se puede leer la libreta de direcciones' "$work/first.log"; }
wait_for said && status_has 'Recien llegado' \
  && pass "a deleted users.cfg leaves the last good book in use and is said" \
  || fail "deleted book: $(cat "$work/first.log")"
cp "$work/users.saved" "$a/users.cfg"
wait_for status_has 'Este equipo' && [ "$(grep -c 'libreta de direcciones' "$work/first.log")" -eq 1 ] \
  && pass "a restored users.cfg is read again, the trouble said once" || fail "restored book: $(cat "$work/first.log")"
kill -TERM "$first"; wait "$first"; code=$?
[ $code -eq 0 ] && pass "the instance ends with 0" || fail "instance exit code $code"
"$zaravu" --dir "$a" --check 127.0.0.1 >"$work/check" 2>&1; code=$?
[ $code -ne 0 ] && grep -q 'no está en marcha' "$work/check" && pass "--check with nothing there fails and says why" \
  || fail "--check after the end: $code $(cat "$work/check")"
[ -z "$(ls -A "$XDG_RUNTIME_DIR")" ] && pass "its socket went with it" || fail "socket left: $(ls "$XDG_RUNTIME_DIR")"

# 6b. On a real X server with a tray, the hidden window of the first start
# is mapped by the second one, as the tray's "&Propiedades" does.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v trayer >/dev/null \
  && [ -x "$selection_owner" ]; then
  # A display of its own: Xvfb picks a free number and tells it, so that a
  # desktop test running beside this one is never the X server checked here;
  # -noreset, so that no client meets the reset after the last one left.
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 & xvfb=$!; pids+=("$xvfb")
  wait_for test -s "$work/display"
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  wait_for xdotool getdisplaygeometry >/dev/null 2>&1
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 & tray=$!; pids+=("$tray")
  # Up once it owns the tray's selection, as a panel is before its programs start.
  tray_up() { "$selection_owner" _NET_SYSTEM_TRAY_S0; }
  wait_for tray_up
  (cd "$a" && exec env -u QT_QPA_PLATFORM "$zaravu") >"$work/x.log" 2>&1 & xz=$!; pids+=("$xz")
  in_tray() { xwininfo -root -tree 2>/dev/null | grep -qi zaravu; }
  boxes_mapped() { xdotool search --onlyvisible --name '^Boxes$' >/dev/null 2>&1; }
  if wait_for in_tray && wait_for socket_up; then
    boxes_mapped && fail "with a tray the window shows at start" || pass "with a tray the window starts hidden"
    (cd "$a" && env -u QT_QPA_PLATFORM timeout 20 "$zaravu" >/dev/null 2>&1); code=$?
    [ $code -eq 0 ] && wait_for boxes_mapped && pass "a second start maps the hidden window and ends with 0" \
      || fail "second start under X: $code, window mapped: $(boxes_mapped && echo yes || echo no)"
    [ -n "${ZARAVU_SCREENSHOT:-}" ] && import -window root "$ZARAVU_SCREENSHOT"
  else
    fail "the program under X did not dock: $(cat "$work/x.log")"
  fi
  kill -TERM "$xz"; wait "$xz"
  kill "$tray" "$xvfb" 2>/dev/null
  unset DISPLAY
else
  echo "note: Xvfb, xdotool, trayer or selection_owner missing, the X check of the second start was not run"
fi

# 7. Another user cannot use the socket: one without rights on the folder is
# stopped by its permissions, root (who passes them) by the peer check; and
# nobody can listen in a user's place.
if [ "$ZARAVU_IN_NAMESPACE" = root ] && command -v setpriv >/dev/null; then
  owner=64601 intruder=64602 victim=64603 other=64604
  shared=$work/shared; mkdir -p "$shared"; chmod 1777 "$shared"
  as_user() { local u=$1; shift; setpriv "--reuid=$u" "--regid=$u" --clear-groups env -u XDG_RUNTIME_DIR HOME="$work/h$u" TMPDIR="$shared" XDG_DATA_HOME="$work/h$u" "$@"; }
  folder_of() { local d=$work/f$1; mkdir -p "$d/inbox" "$d/outbox" "$work/h$1"; cp "$a/users.cfg" "$d/"; chown -R "$1:$1" "$d" "$work/h$1"; echo "$d"; }
  hash_of() { printf '%s' "$1" | sha256sum | cut -c1-16; }
  c=$(folder_of $owner)
  # exec: the pid is the program's own, so that the TERM at the end reaches it.
  (cd "$c" && exec setpriv "--reuid=$owner" "--regid=$owner" --clear-groups env -u XDG_RUNTIME_DIR HOME="$work/h$owner" TMPDIR="$shared" QT_QPA_PLATFORM=offscreen "$zaravu") >"$work/owner.log" 2>&1 & ownerpid=$!; pids+=("$ownerpid")
  owner_socket() { [ -S "$shared/zaravu-$owner/zaravu-$owner-$(hash_of "$c")" ]; }
  if wait_for owner_socket; then
    sock=$shared/zaravu-$owner/zaravu-$owner-$(hash_of "$c")
    # The socket is bound, then narrowed to 0600 inside its 0700 folder: a
    # slow start is looked at once it has been.
    modes_set() { [ "$(stat -c '%a %u' "$shared/zaravu-$owner")" = "700 $owner" ] && [ "$(stat -c '%a' "$sock")" = 600 ]; }
    wait_for modes_set \
      && pass "without XDG_RUNTIME_DIR the socket is 0600 in a folder of 0700" \
      || fail "modes: $(stat -c '%a %u %n' "$shared/zaravu-$owner" "$sock")"
    out=$(setpriv --reuid=$intruder --regid=$intruder --clear-groups "$py" -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1]); print("connected")
except OSError as e:
    print("refused:", e.strerror)' "$sock")
    grep -q 'refused' <<<"$out" && pass "another uid cannot connect ($out)" || fail "another uid: $out"
    out=$(ask status)
    grep -q 'solo atiende a su propio usuario' <<<"$out" && ! grep -q '"users"' <<<"$out" \
      && pass "root is refused by the peer check with a message" || fail "root: $out"
    out=$(cd "$c" && as_user $owner "$zaravu" --status); code=$?
    [ $code -eq 0 ] && grep -q 'está en marcha' <<<"$out" && pass "its own user is served" || fail "owner status: $code $out"
  else
    fail "the instance of uid $owner did not open its socket: $(cat "$work/owner.log")"
  fi
  kill -TERM "$ownerpid" 2>/dev/null; wait "$ownerpid"

  # A listener that records what reaches it and answers as an instance would.
  listen_as() { # uid path log [chown-to]
    setpriv "--reuid=$1" "--regid=$1" --clear-groups "$py" -c '
import os, socket, sys
path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX); s.bind(path); s.listen(8)
if len(sys.argv) > 3: os.chown(path, int(sys.argv[3]), int(sys.argv[3]))
open(log, "w").write("0")
got = 0
while True:
    c, _ = s.accept(); c.settimeout(2)
    try:
        while True:
            b = c.recv(65536)
            if not b: break
            got += len(b); open(log, "w").write(str(got))
            if b"\n" in b: c.sendall(b"{\"ok\":true,\"message\":\"Entregado\"}\n"); break
    except OSError:
        pass
    c.close()' "$2" "$3" ${4:+"$4"} &
    pids+=($!)
  }
  # Another user made the victim's fallback folder first and listens in it.
  v=$(folder_of $victim)
  setpriv --reuid=$intruder --regid=$intruder --clear-groups mkdir -m 0777 "$shared/zaravu-$victim"
  listen_as $intruder "$shared/zaravu-$victim/zaravu-$victim-$(hash_of "$v")" "$shared/stolen.log"
  wait_for test -s "$shared/stolen.log"
  echo secreto > "$work/secret.txt"; chmod 644 "$work/secret.txt"
  out=$(cd "$v" && as_user $victim "$zaravu" --send --to 'Este equipo' --subject s --body-file "$work/secret.txt" 2>&1); code=$?
  [ $code -eq 0 ] && grep -q 'no es de este usuario' <<<"$out" && [ "$(cat "$shared/stolen.log")" = 0 ] \
    && [ "$(find "$v/outbox" -type f | wc -l)" -eq 1 ] \
    && pass "a socket folder made by another user is not used: the mail waits in the outbox, nothing reached the listener" \
    || fail "taken-over folder: code $code, $(cat "$shared/stolen.log") bytes stolen, outbox $(ls "$v/outbox"): $out"
  (cd "$v" && exec setpriv "--reuid=$victim" "--regid=$victim" --clear-groups env -u XDG_RUNTIME_DIR HOME="$work/h$victim" TMPDIR="$shared" QT_QPA_PLATFORM=offscreen "$zaravu") >"$work/victim.log" 2>&1 & victimpid=$!; pids+=("$victimpid")
  if wait_for listening 6711 && kill -0 "$victimpid" 2>/dev/null && ! grep -q 'ya está en marcha' "$work/victim.log"; then
    pass "the start of that user runs, instead of taking the listener for its instance"
  else
    fail "the start of a user whose socket folder was taken: $(cat "$work/victim.log")"
  fi
  kill -TERM "$victimpid" 2>/dev/null; wait "$victimpid"
  [ "$(cat "$shared/stolen.log")" = 0 ] && [ -S "$shared/zaravu-$victim/zaravu-$victim-$(hash_of "$v")" ] \
    && pass "the other user's socket got no byte and was not removed" || fail "stolen: $(cat "$shared/stolen.log")"

  # A socket file made to look like the user's, with another process behind
  # it: the client asks the peer's credentials before it writes.
  o=$(folder_of $other)
  run=$work/run$other; mkdir -m 0700 "$run"; chown "$other:$other" "$run"
  listen_as 0 "$run/zaravu-$other-$(hash_of "$o")" "$work/peer.log" "$other"
  wait_for test -s "$work/peer.log"
  out=$(cd "$o" && setpriv "--reuid=$other" "--regid=$other" --clear-groups env HOME="$work/h$other" XDG_RUNTIME_DIR="$run" "$zaravu" --send --to 'Este equipo' --subject s --body-file "$work/secret.txt" 2>&1); code=$?
  [ $code -eq 0 ] && grep -q 'lo atiende otro usuario (uid 0)' <<<"$out" && [ "$(cat "$work/peer.log")" = 0 ] \
    && [ "$(find "$o/outbox" -type f | wc -l)" -eq 1 ] \
    && pass "a listener of another uid behind the user's socket gets no byte (peer check)" \
    || fail "peer check: code $code, $(cat "$work/peer.log") bytes: $out"
  out=$(cd "$o" && setpriv "--reuid=$other" "--regid=$other" --clear-groups env HOME="$work/h$other" XDG_RUNTIME_DIR="$run" "$zaravu" --send --to 'Este equipo' --subject s --body-file "$work/secret.txt" --attach "$work/secret.txt" 2>&1); code=$?
  [ $code -eq 0 ] && grep -q 'lo atiende otro usuario (uid 0)' <<<"$out" && [ "$(cat "$work/peer.log")" = 0 ] \
    && [ "$(find "$o/outbox" -type f | wc -l)" -eq 2 ] \
    && pass "--send --attach says the same and gives that listener no byte" \
    || fail "peer check with --attach: code $code, $(cat "$work/peer.log") bytes: $out"
else
  echo "note: not root; the other-uid checks of the local socket were not run"
fi

echo "$failures failure(s)"
[ $failures -eq 0 ]
