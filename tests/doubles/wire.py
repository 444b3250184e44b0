"""What the scripted peer and the fault proxy both need of the MySQL wire: reading
whole packets off a socket, and a record of JSON lines that tests read back."""

import json
import socket
import threading
import time


def read_exact(sock, size):
    """`size` bytes from `sock`, or None once the link is closed or broken."""
    data = bytearray()
    while len(data) < size:
        try:
            chunk = sock.recv(size - len(data))
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def read_packet(sock):
    """One packet as (its 4-byte header, its payload), or (None, None) at the end."""
    header = read_exact(sock, 4)
    if header is None:
        return None, None
    payload = read_exact(sock, int.from_bytes(header[:3], "little"))
    if payload is None:
        return None, None
    return header, payload


class JsonLines:
    """Appends one JSON object per line to `path` (nothing without a path), each
    written at once, from any thread."""

    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.lock = threading.Lock()

    def write(self, fields):
        if self.file is None:
            return
        with self.lock:
            self.file.write(json.dumps(fields) + "\n")
            self.file.flush()


def relay(source, sink, delay=0.0):
    """Copies bytes from `source` to `sink` as they come (TLS included), each read held
    `delay` seconds, until either side ends; then shuts both."""
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        if not data:
            break
        time.sleep(delay)
        try:
            sink.sendall(data)
        except OSError:
            break
    for sock in (source, sink):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
