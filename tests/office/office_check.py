#!/usr/bin/env python3
"""The office simulation's plan, sampler and checker.

  plan WORK N GAP        write the traffic (mail bodies, plan.tsv) for N stations
  sample WORK N          log the messages waiting in every outbox until WORK/stop
  verify WORK N          prove every message and chat line accounted for

Stations are numbered 1..N; station i has the address 10.77.0.i and the
working folder WORK/w<i>. All text is handed to `zaravu --send`/`--chat` in
UTF-8 and stored by the program in Windows-1252, as the checker expects it.
"""
import json
import os
import re
import sys
import time

LONG_LINES = 3000


def address(i):
    return "10.77.0.%d" % i


def roles(n):
    """Which station plays which fault; office.sh reads the same table."""
    stopped = list(range(n - n // 4 + 1, n + 1))
    return {
        "delay": [1, 2], "loss": [3, 4], "long_from": 5, "killed": 6,
        "readonly": 7, "full": 8, "stopped": stopped,
        "side_a": list(range(1, n // 2 + 1)),
    }


def body_lines(i, j):
    """Several lines, some with Windows-1252 letters, one message of thousands."""
    r = roles(0)
    if (i, j) == (r["long_from"], r["killed"]):
        return ["Línea %04d de un mensaje largo de %d a %d: ¿llegará entera? €"
                % (k, i, j) for k in range(LONG_LINES)]
    count = 3 + (i * 7 + j) % 6
    lines = []
    for k in range(count):
        if (i + j + k) % 3 == 0:
            lines.append("Señor %d: la cañería del año %d cuesta %d € — «urgente»" % (j, 2000 + k, k * 10))
        elif (i + j + k) % 3 == 1:
            lines.append("Line %d of the message from %d to %d, plain ASCII." % (k, i, j))
        else:
            lines.append("")
    return lines


def subject(i, j):
    return "Oficina %d a %d: revisión nº %d" % (i, j, i * 100 + j)


def chat_text(i, r):
    return "Charla de %d, ronda %d: ¡buenos días!" % (i, r)


def plan(work, n, gap):
    """Round r (1..n-1): station i mails station i+r and chats to three others."""
    os.makedirs(os.path.join(work, "bodies"), exist_ok=True)
    with open(os.path.join(work, "plan.tsv"), "w", encoding="utf-8") as out:
        for r in range(1, n):
            for i in range(1, n + 1):
                j = (i - 1 + r) % n + 1
                body = os.path.join(work, "bodies", "%d-%d.txt" % (i, j))
                with open(body, "w", encoding="utf-8") as f:
                    f.write("\n".join(body_lines(i, j)) + "\n")
                t = r * gap
                out.write("%.1f\tmail\t%d\t%s\t%s\t%s\n" % (t, i, address(j), subject(i, j), body))
                group = [(i - 1 + r + d) % n + 1 for d in (1, 2, 3)]
                group = [g for g in group if g != i]
                out.write("%.1f\tchat\t%d\t%s\t%s\t-\n"
                          % (t + gap / 2, i, ",".join(address(g) for g in group), chat_text(i, r)))


def count_txt(folder):
    try:
        return sum(1 for e in os.scandir(folder) if e.name.lower().endswith(".txt"))
    except OSError:
        return 0


def sample(work, n):
    start = time.time()
    with open(os.path.join(work, "samples.tsv"), "a") as out:
        while not os.path.exists(os.path.join(work, "stop")):
            waiting = sum(count_txt(os.path.join(work, "w%d" % i, "outbox")) for i in range(1, n + 1))
            stored = sum(count_txt(os.path.join(work, "w%d" % i, "inbox")) for i in range(1, n + 1))
            out.write("%.2f\t%d\t%d\n" % (time.time(), waiting, stored))
            out.flush()
            time.sleep(max(0.0, 0.5 - (time.time() - start) % 0.5))


def read_tsv(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]
    except OSError:
        return []


def expected_bytes(i, j, text=None):
    """What j stores of i's mail with the body of the plan and subject text."""
    lines = [address(i), text if text is not None else subject(i, j)] + body_lines(i, j)
    return b"".join(line.encode("cp1252") + b"\r\n" for line in lines)


BANNER = (b"-" * 31 + b"\nColision en la red detectada ]cabecera desordenada o mezclada[\n"
          + b"-" * 31 + b"\r\n")


def line_prefix(part, want):
    """True when part is want's first lines, one or more, whole."""
    return part.endswith(b"\r\n") and want.startswith(part)


def retried_after_break(data, want, peer, others=()):
    """What the receiver makes of a message that met the unfinished lines of
    a transmission from the same peer that broke off: each new opening pair
    from that peer puts the peer's address first and a collision banner after
    the lines, and the message follows whole (the rules of the one-sender
    stream). The lines are those of another message the peer sent here (its
    own earlier attempt is stored alone, so that form shows only when it
    broke off more than once in other ways). True when data is exactly that
    for the message want, each broken-off piece being the first whole lines
    of want or of one of others."""
    if not data.endswith(BANNER + want):
        return False
    segments = data[: -len(want)].split(BANNER)[:-1]
    count = len(segments)
    head = (peer + "\r\n").encode("ascii") * count
    if not segments[0].startswith(head):
        return False
    segments[0] = segments[0][len(head):]
    return all(any(line_prefix(part, whole) for whole in (want,) + tuple(others))
               for part in segments)


def split_lines(data):
    return re.split(rb"\r\n|\n|\r", data[:-2] if data.endswith(b"\r\n") else data)


def verify(work, n):
    failures = []
    fail = failures.append
    sent = {}
    for row in read_tsv(os.path.join(work, "sent.tsv")):
        t, kind, i, to, text, rc = row[:6]
        out = row[6] if len(row) > 6 else ""
        sent.setdefault(kind, []).append((float(t), int(i), to, text, rc, out))
    for t, i, to, text, rc, _ in sent.get("mail", []):
        if rc != "0":
            fail("zaravu --send from %d to %s refused (exit %s): %s" % (i, to, rc, text))

    # Every inbox file is read once; each must be a whole message of the plan.
    inbox = {}
    for j in range(1, n + 1):
        folder = os.path.join(work, "w%d" % j, "inbox")
        if not os.path.isdir(folder):
            fail("station %d has no inbox folder any more" % j)
            continue
        for e in os.scandir(folder):
            if e.name.lower().endswith(".txt"):
                with open(e.path, "rb") as f:
                    inbox.setdefault(j, []).append((e.name, f.read(), e.stat().st_mtime))
    status = {}
    for j in range(1, n + 1):
        try:
            with open(os.path.join(work, "status", "%d.txt" % j), "rb") as f:
                status[j] = f.read().decode("utf-8", "replace")
        except OSError:
            status[j] = ""

    figures = {"mail_sent": 0, "mail_delivered": 0, "mail_late": 0, "mail_waiting": 0,
               "mail_lost": 0, "mail_duplicated": 0, "mail_corrupted": 0,
               "mail_stored_after_collision_banner": 0}
    retry = float(os.environ.get("OFFICE_RETRY_MS", "15000")) / 1000.0
    matched = set()
    # Every message each station sent to each other one, for the lines of a
    # transmission that broke off and stand in front of another message.
    planned = {}
    for t, i, to, text, rc, _ in sent.get("mail", []):
        if rc == "0":
            j = int(to.rsplit(".", 1)[1])
            planned.setdefault((i, j), []).append(expected_bytes(i, j, text))
    for t, i, to, text, rc, _ in sent.get("mail", []):
        if rc != "0":
            continue
        j = int(to.rsplit(".", 1)[1])
        figures["mail_sent"] += 1
        want = expected_bytes(i, j, text)
        others = [other for other in planned[(i, j)] if other != want]
        copies = [(name, mtime) for name, data, mtime in inbox.get(j, []) if data == want]
        broken = [(name, mtime) for name, data, mtime in inbox.get(j, [])
                  if retried_after_break(data, want, address(i), others)]
        if broken:
            figures["mail_stored_after_collision_banner"] += 1
            print("banner: %d -> %d stored as %s behind the lines of a transmission that broke off"
                  % (i, j, broken[0][0]))
        copies += broken
        for name, _ in copies:
            matched.add((j, name))
        waiting = []
        outbox = os.path.join(work, "w%d" % i, "outbox")
        for e in (os.scandir(outbox) if os.path.isdir(outbox) else []):
            if e.name.lower().endswith(".txt"):
                with open(e.path, "rb") as f:
                    lines = split_lines(f.read())
                if len(lines) > 1 and lines[1] == text.encode("cp1252"):
                    waiting.append(e.name)
        if len(copies) == 1 and not waiting:
            figures["mail_delivered"] += 1
            if copies[0][1] - t > retry:
                figures["mail_late"] += 1
        elif len(copies) > 1:
            figures["mail_duplicated"] += 1
            fail("%d -> %d stored %d times: %s" % (i, j, len(copies), [c[0] for c in copies]))
        elif not copies and waiting:
            figures["mail_waiting"] += 1
            # --status prints "  FILE  para NAME  «SUBJECT»  LAST ATTEMPT".
            reason = [m.group(1) for m in (re.search(re.escape(waiting[0]) + r".*»\s+(\S.*)$", line)
                                           for line in status[i].splitlines()) if m]
            if reason:
                print("waiting: %d -> %d as %s: %s" % (i, j, waiting[0], reason[0]))
            else:
                fail("%d -> %d waits in the outbox as %s with no last attempt in --status"
                     % (i, j, waiting[0]))
        elif copies and waiting:
            fail("%d -> %d both stored (%s) and still waiting (%s)" % (i, j, copies[0][0], waiting[0]))
        else:
            figures["mail_lost"] += 1
            fail("%d -> %d lost: neither in %d's inbox nor in %d's outbox (%s)" % (i, j, j, i, text))
    for j, files in sorted(inbox.items()):
        for name, data, _ in files:
            if (j, name) not in matched:
                figures["mail_corrupted"] += 1
                head = data[:300].decode("cp1252", "replace").replace("\r\n", " | ")
                fail("station %d holds %r, which is no whole message sent: %s" % (j, name, head))

    # Nothing but users.cfg, inbox, outbox and the demo's own folders (chat/,
    # the chat's history, one file a day; estado/, the unread marks;
    # enviados/, the delivered messages) in a working folder, no temporary
    # leftovers.
    for j in range(1, n + 1):
        base = os.path.join(work, "w%d" % j)
        if not os.path.isdir(os.path.join(base, "inbox")):
            continue
        for entry in os.listdir(base):
            if entry not in ("users.cfg", "inbox", "outbox", "chat", "estado", "enviados",
                             "lost+found"):
                fail("station %d wrote %s outside inbox and outbox" % (j, entry))
        chat = os.path.join(base, "chat")
        for entry in os.listdir(chat) if os.path.isdir(chat) else []:
            if not re.fullmatch(r"\d{4}-\d{2}-\d{2}\.txt", entry):
                fail("station %d wrote %s in chat/, which holds only days" % (j, entry))
        for box in ("inbox", "outbox"):
            for entry in os.listdir(os.path.join(base, box)):
                if not (entry.lower().endswith(".txt") or entry.endswith(".wav")):
                    fail("station %d left %s/%s" % (j, box, entry))

    chat = verify_chat(work, n, sent.get("chat", []), fail)
    figures.update(chat)
    for row in read_tsv(os.path.join(work, "figures.tsv")):
        figures[row[0]] = row[1]
    with open(os.path.join(work, "figures.json"), "w") as f:
        json.dump(figures, f, indent=1, sort_keys=True)
    for key in sorted(figures):
        print("figure %s: %s" % (key, figures[key]))
    for line in failures:
        print("FAIL: " + line)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


def down_windows(work):
    """(station, start, end) intervals in which a station could not be reached from
    another: stopped, killed, or across the partition (station 0 = side of the cut)."""
    opened = {}
    windows = []
    for row in read_tsv(os.path.join(work, "events.tsv")):
        t, what, edge = float(row[0]), row[1], row[2]
        if edge == "start":
            opened[what] = t
        elif what in opened:
            windows.append((what, opened.pop(what), t))
    end = time.time()
    windows += [(what, t, end) for what, t in opened.items()]
    return windows


def reachable(windows, side_a, i, j, t, margin):
    """True when j was surely reachable from i at t, False when surely not,
    None within margin seconds of a fault's edge."""
    doubt = False
    for what, a, b in windows:
        if what == "down-%d" % j or (what == "partition" and ((i in side_a) != (j in side_a))):
            if a + margin <= t <= b - margin:
                return False
            if a - margin <= t <= b + margin:
                doubt = True
    return None if doubt else True


def verify_chat(work, n, lines, fail):
    """A chat line reached a pane where the recipient's chat port answered it:
    each station's namespace counts its reply segments per peer. Lines sent
    while the recipient was surely reachable must all be answered; none may be
    answered beyond those plus the ones sent near a fault's edge (and the
    retransmissions of the lossy links). A "Desconectado" note that --chat
    reports is right only where the recipient was down or cut off."""
    windows = down_windows(work)
    side_a = set(roles(n)["side_a"])
    # A chat post gives up after 250 ms of connecting, so a SYN lost on a lossy
    # link (resent after 1 s), or a delayed link under load, makes the line a
    # "Desconectado" note, rightly: lines to and from those stations may go
    # either way.
    lossy = set(roles(n)["loss"])
    delayed = set(roles(n)["delay"])
    # The sender's own line and the fan-out take a moment after --chat returns;
    # the line's time is the hand-over, so allow its exchanges a few seconds.
    margin = 3.0
    sure, maybe, total = {}, {}, {}
    figures = {"chat_sent": 0, "chat_not_sent_station_down": 0, "chat_deliveries_expected": 0,
               "chat_deliveries_near_fault_edges_or_lossy": 0, "chat_deliveries_to_unreachable": 0,
               "chat_notes_disconnected": 0}
    for t, i, to, text, rc, out in lines:
        if rc == "down":
            figures["chat_not_sent_station_down"] += 1
            continue
        figures["chat_sent"] += 1
        if rc != "0":
            fail("zaravu --chat from %d refused (exit %s): %s %s" % (i, rc, text, out))
        for a in to.split(","):
            j = int(a.rsplit(".", 1)[1])
            total[(i, j)] = total.get((i, j), 0) + 1
            r = reachable(windows, side_a, i, j, t, margin)
            if r and (i in lossy | delayed or j in lossy | delayed):
                r = None
            if r:
                sure[(i, j)] = sure.get((i, j), 0) + 1
                figures["chat_deliveries_expected"] += 1
            elif r is None:
                maybe[(i, j)] = maybe.get((i, j), 0) + 1
                figures["chat_deliveries_near_fault_edges_or_lossy"] += 1
            else:
                figures["chat_deliveries_to_unreachable"] += 1
        for m in re.finditer(r"Puesto (\d+) Desconectado", out):
            j = int(m.group(1))
            figures["chat_notes_disconnected"] += 1
            if reachable(windows, side_a, i, j, t, margin):
                fail("%d noted Puesto %02d as disconnected at %.1f, when it was up and reachable"
                     % (i, j, t))
    answered = {}
    for row in read_tsv(os.path.join(work, "chat_replies.tsv")):
        answered[(int(row[1]), int(row[0]))] = int(row[2])
    shown = 0
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            if i == j:
                continue
            # The fan-out goes user by user, each post bounded by its connection
            # (250 ms) and its reply (3 s), so a line handed over while its
            # recipient was cut off may still reach it once the cut is gone:
            # the upper bound is every line sent.
            want, extra, got = sure.get((i, j), 0), total.get((i, j), 0), answered.get((i, j), 0)
            slack = 3 if (i in lossy | delayed or j in lossy | delayed) else 0
            shown += min(got, extra)
            if got < want:
                fail("station %d answered %d chat lines of %d, of %d sent while it was reachable"
                     % (j, got, i, want))
            elif got > extra + slack:
                fail("station %d answered %d chat lines of %d, more than the %d sent"
                     % (j, got, i, extra))
    figures["chat_deliveries_shown"] = shown
    return figures


def main(argv):
    cmd, work, n = argv[1], argv[2], int(argv[3])
    if cmd == "plan":
        plan(work, n, float(argv[4]))
        return 0
    if cmd == "sample":
        sample(work, n)
        return 0
    if cmd == "verify":
        return verify(work, n)
    print("unknown command " + cmd)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
