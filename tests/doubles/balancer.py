"""A round-robin TCP load balancer for tests: each connection goes to the next of the
target ports in turn, bytes relayed both ways as they come (TLS included), as a plain
layer-4 balancer in front of several servers does.

    python3 -m doubles.balancer PORT [PORT...]

Prints its own port on the first line of standard output; the first connection goes to
the first port.
"""

import socket
import sys
import threading

from .wire import relay


def main():
    targets = [int(port) for port in sys.argv[1:]]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    number = 0
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", targets[number % len(targets)]))
        number += 1
        threading.Thread(target=relay, args=(client, server), daemon=True).start()
        threading.Thread(target=relay, args=(server, client), daemon=True).start()


if __name__ == "__main__":
    main()
