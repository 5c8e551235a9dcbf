#!/usr/bin/env python3
"""A pointer for a headless compositor, over the wlroots virtual-pointer
protocol spoken on the raw Wayland wire (no client library needed).

Usage: wl_pointer.py press X Y | drag X Y DX DY | click X Y
Coordinates are in the output's pixels; the output's size is taken from
ZARAVU_OUTPUT_SIZE ("800x600" unless given)."""
import os
import socket
import struct
import sys
import time


class Wire:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body, self.buffer = self.buffer[8:size], self.buffer[size:]
                yield obj, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        for obj, opcode, body in self.events():
            if obj == callback:
                return
            if obj == 1 and opcode == 0:  # wl_display.error
                raise SystemExit("protocol error: %r" % body)
            if on_event:
                on_event(obj, opcode, body)


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_string(body, at):
    (length,) = struct.unpack_from("<I", body, at)
    text = body[at + 4:at + 4 + length - 1].decode()
    return text, at + 4 + length + (-length % 4)


def main():
    wire = Wire()
    registry = wire.new_id()
    wire.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
    globals_ = {}

    def on_global(obj, opcode, body):
        if obj == registry and opcode == 0:
            (name,) = struct.unpack_from("<I", body)
            interface, at = read_string(body, 4)
            (version,) = struct.unpack_from("<I", body, at)
            globals_[interface] = (name, version)

    wire.roundtrip(on_global)
    if "zwlr_virtual_pointer_manager_v1" not in globals_:
        raise SystemExit("the compositor has no virtual pointer")

    def bind(interface, version):
        obj = wire.new_id()
        name = globals_[interface][0]
        wire.send(registry, 0, struct.pack("<I", name) + string(interface) + struct.pack("<II", version, obj))
        return obj

    seat = bind("wl_seat", 1)
    manager = bind("zwlr_virtual_pointer_manager_v1", 1)
    pointer = wire.new_id()
    wire.send(manager, 0, struct.pack("<II", seat, pointer))
    wire.roundtrip()
    width, height = (int(v) for v in os.environ.get("ZARAVU_OUTPUT_SIZE", "800x600").split("x"))
    start = time.monotonic()

    def now():
        return int((time.monotonic() - start) * 1000) & 0xFFFFFFFF

    def move_to(x, y):
        wire.send(pointer, 1, struct.pack("<IIIII", now(), x, y, width, height))  # motion_absolute
        wire.send(pointer, 4)  # frame
        wire.roundtrip()
        time.sleep(0.05)

    def button(pressed):
        wire.send(pointer, 2, struct.pack("<III", now(), 0x110, 1 if pressed else 0))  # BTN_LEFT
        wire.send(pointer, 4)
        wire.roundtrip()
        time.sleep(0.05)

    command, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
    x, y = args[0], args[1]
    # The pointer arrives first, so that the surface under it has the focus.
    move_to(x + 1, y + 1)
    move_to(x, y)
    if command == "click":
        button(True)
        button(False)
    elif command == "drag":
        dx, dy = args[2], args[3]
        button(True)
        # Time for the window to ask for the move before the pointer goes.
        time.sleep(0.3)
        steps = 10
        for i in range(1, steps + 1):
            move_to(x + dx * i // steps, y + dy * i // steps)
        button(False)
    wire.send(pointer, 8)  # destroy
    wire.roundtrip()


if __name__ == "__main__":
    main()
