#!/usr/bin/env python3
"""Draws the messages waiting in all outboxes over an office run, with the
fault windows marked, from the run's samples.tsv and events.tsv.

Usage: office_plot.py RESULTS_FOLDER OUT.png [TITLE]
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = {
    "readonly": "inbox read-only",
    "full": "disk full",
    "stop": "quarter stopped",
    "partition": "partition",
    "delay-loss": "delay / loss",
    "kill": "SIGKILL",
}


def rows(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def main(folder, out, title):
    samples = [(float(t), int(w), int(s)) for t, w, s in rows(os.path.join(folder, "samples.tsv"))]
    t0 = samples[0][0]
    opened, windows = {}, []
    for t, what, edge in (r[:3] for r in rows(os.path.join(folder, "events.tsv"))):
        t = float(t) - t0
        if what.startswith("down-"):
            # The quarter stopped share one band; the killed station its own.
            what = "stop" if what not in ("down-6",) else "kill"
        if edge == "start":
            opened.setdefault(what, t)
        elif what in opened:
            windows.append((what, opened.pop(what), t))
    fig, ax = plt.subplots(figsize=(8, 3.6), dpi=100)
    ax.plot([t - t0 for t, _, _ in samples], [w for _, w, _ in samples], color="black", lw=1.2,
            label="waiting in outboxes")
    colours = plt.get_cmap("tab10")
    order = ["delay-loss", "readonly", "full", "kill", "stop", "partition"]
    top = max(w for _, w, _ in samples) or 1
    for k, what in enumerate(order):
        spans = [(a, b) for name, a, b in windows if name == what]
        if not spans:
            continue
        a = min(s[0] for s in spans)
        b = max(s[1] for s in spans)
        y = top * (1.05 + 0.06 * k)
        ax.plot([a, b], [y, y], lw=5, color=colours(k), solid_capstyle="butt", label=LABELS[what])
        ax.axvspan(a, b, color=colours(k), alpha=0.07)
    ax.set_xlabel("seconds since the sampling began")
    ax.set_ylabel("messages waiting")
    ax.set_title(title, fontsize=10)
    ax.set_ylim(0, top * (1.1 + 0.06 * len(order)))
    ax.legend(fontsize=7, loc="upper right", ncol=2)
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "Office run")
