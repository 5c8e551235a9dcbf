#!/usr/bin/env python3
"""Reads the program's windows as a screen reader does, over AT-SPI.

  atspi_tree.py check          every showing control has a name and a role;
                               prints "role<TAB>name<TAB>description" per control
  atspi_tree.py press NAME     runs the press action of the push button NAME
  atspi_tree.py columns        the listing's column names, one a line
  atspi_tree.py cells          "name<TAB>description" of every table cell shown
  atspi_tree.py showing NAME   exits 0 when a control of that name is showing
  atspi_tree.py focused        "role<TAB>name<TAB>text" of the control with the keys
  atspi_tree.py states NAME    the states of the control NAME, one a line
  atspi_tree.py listen EVENT SECONDS
                               "listening", then "event<TAB>source<TAB>detail<TAB>data"
                               for each EVENT (e.g. object:state-changed:checked)
Exits 1 on a check that fails, 2 when the program is not on the bus yet."""
import sys

import pyatspi

# Roles that tell a screen reader nothing about what a control is.
VAGUE = {"unknown", "invalid", "filler", "redundant object"}
# Parts of the controls that are no controls of their own.
PARTS = {"scroll bar"}


def program():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "zaravu":
            return app
    sys.exit(2)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def walk(node, depth=0):
    for child in node:
        if child is None or not showing(child):
            continue
        yield depth, child
        # A list's or table's rows are read through it.
        yield from walk(child, depth + 1)


def find(name):
    for _, node in walk(program()):
        if node.name == name:
            return node
    return None


def check():
    bad = 0
    for depth, node in walk(program()):
        role = node.getRoleName()
        parent = node.parent.getRoleName() if node.parent is not None else ""
        # A text's viewport is part of the text, a table's corner of the table;
        # an empty cell is read by its column's name (see "columns").
        if (role in PARTS or parent in PARTS or (role == "filler" and parent in ("text", "paragraph"))
                or (parent == "table" and (role == "panel" or (role == "table cell" and not node.name.strip())))):
            continue
        print("%s%s\t%s\t%s" % ("  " * depth, role, node.name, node.description.replace("\n", " / ")))
        if role in VAGUE or not node.name.strip():
            print("  ^ no name or no role", file=sys.stderr)
            bad += 1
    sys.exit(1 if bad else 0)


def press(name):
    node = find(name)
    if node is None or node.getRoleName() != "push button":
        sys.exit("no push button named %r" % name)
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == "press":
            action.doAction(i)
            return
    sys.exit("%r has no press action: %s" % (name, [action.getName(i) for i in range(action.nActions)]))


def columns():
    node = find("Mensajes")
    if node is None:
        sys.exit("no listing")
    table = node.queryTable()
    for i in range(table.nColumns):
        print(table.getColumnDescription(i))


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return ""
    return text.getText(0, -1)


def focused():
    for _, node in walk(program()):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            print("%s\t%s\t%s" % (node.getRoleName(), node.name, text_of(node).replace("\n", " / ")))
            return
    sys.exit(1)


def cells():
    for _, node in walk(program()):
        if node.getRoleName() == "table cell":
            print("%s\t%s" % (node.name, node.description))


def states(name):
    node = find(name)
    if node is None:
        sys.exit("nothing named %r" % name)
    for state in node.getState().getStates():
        print(pyatspi.stateToString(state))


def listen(event, seconds):
    from gi.repository import GLib

    def seen(e):
        source = e.source.name if e.source is not None else ""
        print("%s\t%s\t%s\t%s" % (e.type, source, e.detail1, e.any_data), flush=True)

    pyatspi.Registry.registerEventListener(seen, event)
    print("listening", flush=True)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()


def main():
    command = sys.argv[1]
    if command == "check":
        check()
    elif command == "press":
        press(sys.argv[2])
    elif command == "columns":
        columns()
    elif command == "cells":
        cells()
    elif command == "showing":
        sys.exit(0 if find(sys.argv[2]) is not None else 1)
    elif command == "focused":
        focused()
    elif command == "states":
        states(sys.argv[2])
    elif command == "listen":
        listen(sys.argv[2], float(sys.argv[3]))


if __name__ == "__main__":
    main()
