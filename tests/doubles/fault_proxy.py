"""A TCP proxy for tests between create-admin and a MySQL server. With --at it breaks
the first connection at a chosen point of the conversation (later connections pass);
with --record it writes every packet that passes, one JSON line each:
{"connection": N, "from": "client" or "server", "payload": HEX}.

    python3 -m doubles.fault_proxy --target-port PORT [--at POINT [--stall]] [--record FILE]
                   [--port PORT] [--delay SECONDS] [--hide-tls] [--source ADDRESS]
                   [--stall-later]

POINT is where the client is, counted in its packets:
  greeting          before the server's greeting reaches the client
  login             when the client sends its login (handshake response)
  database_name     when the client sends "SELECT DATABASE()", after the ping
  lookup            when the client prepares the lookup
  lookup_answer     after the lookup's execution reached the server, before its answer
                    reaches the client
  insert            when the client sends the insert's execution (it never arrives)
  insert_answer     after the insert's execution reached the server, before its answer
                    reaches the client

The link is cut (both sockets closed) or, with --stall, left open with nothing
relayed any more. Prints its port on the first line of standard output. With --port
it listens on that port (a test may start it once a run has found nothing there).
With --delay it relays bytes as they come, TLS included, each read held that long,
as a slower network would; it breaks nothing then. With --hide-tls it clears the TLS capability from every
greeting, so that clients see a server without TLS. With --source it dials the server
from that local address (127.0.0.2, say), so that the server sees another client host.
With --stall-later every connection after the first is accepted and then left without a
byte relayed, as a server that hangs once a run has started.
"""

import argparse
import socket
import threading

from .wire import JsonLines, read_packet, relay

COM_QUERY, COM_STMT_PREPARE, COM_STMT_EXECUTE = 0x03, 0x16, 0x17


class Recorder:
    def __init__(self, path):
        self.lines = JsonLines(path)

    def __call__(self, connection, from_client, payload):
        self.lines.write({"connection": connection,
                          "from": "client" if from_client else "server",
                          "payload": payload.hex()})


CLIENT_SSL = 0x800


def without_tls(greeting):
    """The greeting with the TLS bit of its capabilities cleared."""
    if not greeting or greeting[0] != 10 or b"\0" not in greeting[1:]:
        return greeting
    at = greeting.index(b"\0", 1) + 1 + 4 + 8 + 1 + 1  # the capabilities' second byte
    data = bytearray(greeting)
    data[at] &= ~(CLIENT_SSL >> 8) & 0xFF
    return bytes(data)


class Link:
    def __init__(self, client, server, at, stall, number, record, delay, hide_tls=False):
        self.client, self.server, self.at, self.stall = client, server, at, stall
        self.number, self.record, self.delay = number, record, delay
        self.hide_tls = hide_tls
        self.broken = threading.Event()
        self.cut_next_answer = False
        self.executes = 0
        self.insert_prepared = False
        self.client_packets = 0

    def break_here(self):
        self.broken.set()
        if not self.stall:
            for sock in (self.client, self.server):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()

    def reached(self, payload):
        """Whether the client's packet marks the point where the link breaks."""
        self.client_packets += 1
        if self.at == "login":
            return self.client_packets == 1
        command = payload[0] if payload else None
        # The command's statements, as database/ and cmd/create-admin/ write them.
        if self.at == "database_name":
            return command == COM_QUERY and b"DATABASE()" in payload
        if self.at == "lookup":
            return command == COM_STMT_PREPARE and payload.startswith(b"\x16SELECT id FROM users")
        if command == COM_STMT_PREPARE and payload.startswith(b"\x16INSERT"):
            self.insert_prepared = True
        if command == COM_STMT_EXECUTE:
            self.executes += 1
            # A run's first execution is the lookup; the one after the insert's
            # preparation is the insert.
            if self.executes == 1 and self.at == "lookup_answer":
                self.cut_next_answer = True
            if self.insert_prepared and self.at == "insert":
                return True
            if self.insert_prepared and self.at == "insert_answer":
                self.cut_next_answer = True
            self.insert_prepared = False
        return False


def pump(link, source, sink, from_client):
    # Bytes as they come, TLS included, where nothing needs the packets.
    if link.delay or (link.at is None and not link.hide_tls and link.record.lines.file is None):
        relay(source, sink, link.delay)
        return
    first = True
    while not link.broken.is_set():
        header, payload = read_packet(source)
        if header is None:
            break
        if link.broken.is_set():
            break
        if from_client and link.reached(payload):
            link.break_here()
            break
        if not from_client and (
                (first and link.at == "greeting") or link.cut_next_answer):
            link.break_here()
            break
        if first and not from_client and link.hide_tls:
            payload = without_tls(payload)
        first = False
        link.record(link.number, from_client, payload)
        try:
            sink.sendall(header + payload)
        except OSError:
            break
    if not link.stall or not link.broken.is_set():
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--at", default=None,
                        choices=["greeting", "login", "database_name", "lookup",
                                 "lookup_answer", "insert", "insert_answer"])
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--record", default="")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--hide-tls", action="store_true")
    parser.add_argument("--source", default="")
    parser.add_argument("--stall-later", action="store_true")
    args = parser.parse_args()
    record = Recorder(args.record)

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    number = 0
    stalled = []
    while True:
        client, _ = listener.accept()
        number += 1
        if args.stall_later and number > 1:
            stalled.append(client)  # kept open, never answered
            continue
        server = socket.create_connection(("127.0.0.1", args.target_port),
                                          source_address=(args.source, 0) if args.source else None)
        link = Link(client, server, args.at if number == 1 else None, args.stall, number, record,
                    args.delay, args.hide_tls)
        threading.Thread(target=pump, args=(link, client, server, True), daemon=True).start()
        threading.Thread(target=pump, args=(link, server, client, False), daemon=True).start()


if __name__ == "__main__":
    main()
