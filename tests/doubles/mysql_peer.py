"""A scripted MySQL server for tests: plays the server side of the client/server
protocol far enough for create-admin to log in and run, and records what it received.

It speaks protocol 4.1 as a MySQL 8 server would, without TLS, and supports the
mysql_native_password, caching_sha2_password (fast and full authentication, with the
RSA public key sent on request) and sha256_password logins. It can also switch the
client to another method mid-login, or send an error in place of its greeting.

The command phase knows ping, quit, the session's "SET SESSION sql_mode ...",
"SELECT DATABASE()", the clusters' "SELECT @@wsrep_on", "SET SESSION wsrep_sync_wait",
"SELECT @@group_replication_single_primary_mode = 0" and "SET SESSION
group_replication_consistency", the unique-key question to information_schema, and the
admin lock's GET_LOCK, IS_USED_LOCK and RELEASE_LOCK as text, and prepared
statements for the users lookup and insert, kept in memory for the life of the peer.
With --malform it answers one step with a broken packet instead (see MALFORMATIONS).
With --tls-cert and --tls-key it offers TLS with that certificate.

Prints its port on the first line of standard output, then serves connections one
at a time until it is terminated. Every event goes to the record file as one JSON
line, written at once.
"""

import argparse
import hashlib
import os
import socket
import ssl
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from . import wire

# The command's statements, as database/ and cmd/create-admin/ write them.
LOOKUP = "SELECT id FROM users WHERE email = ?"
INSERT = ("INSERT INTO users (name, email, password_hash, role, verified) "
          "VALUES (?, ?, ?, 'admin', true)")

CLIENT_LONG_PASSWORD = 0x1
CLIENT_FOUND_ROWS = 0x2
CLIENT_LONG_FLAG = 0x4
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_SSL = 0x800
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_MULTI_RESULTS = 0x20000
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_CONNECT_ATTRS = 0x100000
CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA = 0x200000
SERVER_CAPABILITIES = (CLIENT_LONG_PASSWORD | CLIENT_FOUND_ROWS | CLIENT_LONG_FLAG |
                       CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS |
                       CLIENT_SECURE_CONNECTION | CLIENT_MULTI_RESULTS | CLIENT_PLUGIN_AUTH |
                       CLIENT_CONNECT_ATTRS | CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA)

TYPE_LONGLONG = 0x08
TYPE_VAR_STRING = 0xFD
TYPE_STRING = 0xFE
SERVER_STATUS_AUTOCOMMIT = 0x2


MALFORMATIONS = {
    "greeting_truncated": "the greeting cut off after 12 bytes",
    "greeting_empty": "a greeting packet of no bytes",
    "huge_packet": "a packet header announcing 16 MiB, then the link closed",
    "database_name_null": "SELECT DATABASE() answered with NULL",
    "database_name_bad_columns": "a result announcing 3 columns that brings 1",
    "lookup_truncated_row": "the lookup's binary row cut off inside its id",
    "lookup_connection_error": "the lookup on the first connection answered with 1156 (08S01), "
                               "the link left open",
    "insert_truncated_ok": "the insert answered with an OK packet of one byte",
}


class Closed(Exception):
    pass


def lenenc_int(value):
    if value < 251:
        return bytes([value])
    if value < 1 << 16:
        return b"\xfc" + struct.pack("<H", value)
    if value < 1 << 24:
        return b"\xfd" + struct.pack("<I", value)[:3]
    return b"\xfe" + struct.pack("<Q", value)


def lenenc_str(data):
    return lenenc_int(len(data)) + data


def read_lenenc_int(data, pos):
    first = data[pos]
    if first < 251:
        return first, pos + 1
    if first == 0xFC:
        return struct.unpack_from("<H", data, pos + 1)[0], pos + 3
    if first == 0xFD:
        return int.from_bytes(data[pos + 1:pos + 4], "little"), pos + 4
    return struct.unpack_from("<Q", data, pos + 1)[0], pos + 9


def read_nul_str(data, pos):
    end = data.index(b"\0", pos)
    return data[pos:end], end + 1


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def sha1(*parts):
    return hashlib.sha1(b"".join(parts)).digest()


def sha256(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


class Recorder:
    def __init__(self, path):
        self.lines = wire.JsonLines(path)

    def __call__(self, connection, event, **fields):
        fields.update(connection=connection, event=event)
        self.lines.write(fields)


class Connection:
    def __init__(self, sock, number, args, state, record):
        self.sock = sock
        self.number = number
        self.args = args
        self.state = state
        self.record = record
        self.seq = 0
        self.received = bytearray()
        self.scramble = os.urandom(20).replace(b"\0", b"\x01")
        self.statements = {}
        self.database = None

    # Packets -------------------------------------------------------------------

    def read_exact(self, size):
        data = wire.read_exact(self.sock, size)
        if data is None:
            raise Closed()
        self.received += data
        return data

    def read_packet(self):
        header = self.read_exact(4)
        length = int.from_bytes(header[:3], "little")
        self.seq = (header[3] + 1) % 256
        return self.read_exact(length)

    def send(self, payload):
        self.sock.sendall(len(payload).to_bytes(3, "little") + bytes([self.seq]) + payload)
        self.seq = (self.seq + 1) % 256

    def send_ok(self, affected=0, insert_id=0):
        self.send(b"\x00" + lenenc_int(affected) + lenenc_int(insert_id) +
                  struct.pack("<HH", SERVER_STATUS_AUTOCOMMIT, 0))

    def send_error(self, code, message, sqlstate="HY000", protocol41=True):
        marker = b"#" + sqlstate.encode() if protocol41 and sqlstate else b""
        self.send(b"\xff" + struct.pack("<H", code) + marker + message.encode())

    def send_eof(self):
        self.send(b"\xfe" + struct.pack("<HH", 0, SERVER_STATUS_AUTOCOMMIT))

    def send_row(self, columns):
        """A text result of one row: (name, type, value) for each column."""
        self.send(lenenc_int(len(columns)))
        for name, column_type, _ in columns:
            self.send_column(name, column_type)
        self.send_eof()
        self.send(b"".join(b"\xfb" if value is None else lenenc_str(value)
                           for _, _, value in columns))
        self.send_eof()

    def send_column(self, name, column_type, charset=45, length=255):
        self.send(lenenc_str(b"def") + lenenc_str(b"quorlane") + lenenc_str(b"users") +
                  lenenc_str(b"users") + lenenc_str(name.encode()) + lenenc_str(name.encode()) +
                  b"\x0c" + struct.pack("<HIBHB", charset, length, column_type, 0, 0) + b"\0\0")

    # Login ---------------------------------------------------------------------

    def greet(self):
        plugin = self.args.auth.encode()
        capabilities = SERVER_CAPABILITIES | (CLIENT_SSL if self.args.tls_cert else 0)
        greeting = (b"\x0a" + self.args.server_version.encode() + b"\0" +
                    struct.pack("<I", self.number) +
                    self.scramble[:8] + b"\0" +
                    struct.pack("<H", capabilities & 0xFFFF) + bytes([255]) +
                    struct.pack("<H", SERVER_STATUS_AUTOCOMMIT) +
                    struct.pack("<H", capabilities >> 16) + bytes([21]) + b"\0" * 10 +
                    self.scramble[8:] + b"\0" + plugin + b"\0")
        if self.args.malform == "greeting_truncated":
            greeting = greeting[:12]
        elif self.args.malform == "greeting_empty":
            greeting = b""
        self.send(greeting)

    def read_handshake_response(self):
        data = self.read_packet()
        capabilities, _max_packet, collation = struct.unpack_from("<IIB", data, 0)
        if len(data) == 32 and capabilities & CLIENT_SSL and self.args.tls_cert:
            # The client asks for TLS first; its login follows inside.
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.args.tls_cert, self.args.tls_key)
            self.sock = context.wrap_socket(self.sock, server_side=True)
            self.record(self.number, "tls", version=self.sock.version())
            data = self.read_packet()
            capabilities, _max_packet, collation = struct.unpack_from("<IIB", data, 0)
        pos = 32
        user, pos = read_nul_str(data, pos)
        if capabilities & CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA:
            length, pos = read_lenenc_int(data, pos)
        else:
            length, pos = data[pos], pos + 1
        response = data[pos:pos + length]
        pos += length
        if capabilities & CLIENT_CONNECT_WITH_DB:
            database, pos = read_nul_str(data, pos)
            self.database = database.decode()
        plugin = b""
        if capabilities & CLIENT_PLUGIN_AUTH:
            plugin, pos = read_nul_str(data, pos)
        self.record(self.number, "handshake_response", capabilities=capabilities,
                    collation=collation, user=user.decode(), database=self.database,
                    auth_method=plugin.decode(), auth_response=response.hex(),
                    tls=bool(capabilities & 0x800))
        return plugin.decode(), response

    def login(self):
        if self.args.error_before_greeting and (
                not self.args.error_connections or self.number <= self.args.error_connections):
            code, message = self.args.error_before_greeting.split(":", 1)
            self.seq = 0
            self.send_error(int(code), message, protocol41=False)
            return False
        self.greet()
        method, response = self.read_handshake_response()
        if self.args.malform == "huge_packet":
            self.sock.sendall(b"\xff\xff\xff" + bytes([self.seq]) + b"\x00\x01\x02")
            raise Closed()
        if self.args.switch_to:
            self.scramble = os.urandom(20).replace(b"\0", b"\x01")
            self.send(b"\xfe" + self.args.switch_to.encode() + b"\0" + self.scramble + b"\0")
            method = self.args.switch_to
            try:
                response = self.read_packet()
            except Closed:
                self.record(self.number, "client_left_during_switch")
                raise
            self.record(self.number, "switch_response", auth_method=method,
                        auth_response=response.hex())
        ok = self.authenticate(method, response)
        if not ok:
            self.send_error(1045, "Access denied for user (using password: YES)", "28000")
            return False
        self.record(self.number, "logged_in", auth_method=method)
        self.send_ok()
        return True

    def authenticate(self, method, response):
        password = self.args.password.encode()
        if method == "mysql_native_password":
            if not password:
                return response == b""
            stage1 = sha1(password)
            return response == xor(stage1, sha1(self.scramble, sha1(stage1)))
        if method == "caching_sha2_password":
            if not password:
                return response in (b"", b"\0")
            stage1 = sha256(password)
            expected = xor(stage1, sha256(sha256(stage1), self.scramble))
            if response != expected:
                return False
            if not self.args.full_auth:
                self.record(self.number, "fast_auth")
                self.send(b"\x01\x03")
                return True
            self.send(b"\x01\x04")
            return self.full_authentication()
        if method == "sha256_password":
            if response == b"\x01":
                return self.full_authentication(already_asked=True)
            return False
        if method == "mysql_clear_password":
            # The password as it is, NUL-terminated: an IAM token, say.
            self.record(self.number, "clear_password", tls=isinstance(self.sock, ssl.SSLSocket))
            return response.rstrip(b"\0") == password
        self.record(self.number, "unknown_method", auth_method=method)
        return False

    def full_authentication(self, already_asked=False):
        """The password crosses the plain link encrypted with our RSA public key."""
        if not already_asked:
            request = self.read_packet()
            if request != b"\x02":
                self.record(self.number, "unexpected_full_auth_packet", data=request.hex())
                return False
        self.record(self.number, "public_key_requested")
        self.send(b"\x01" + self.state["public_pem"])
        encrypted = self.read_packet()
        plain = self.state["private_key"].decrypt(
            encrypted,
            padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()),
                         algorithm=hashes.SHA1(), label=None))
        scramble = (self.scramble * (len(plain) // len(self.scramble) + 1))[:len(plain)]
        password = xor(plain, scramble).rstrip(b"\0")
        self.record(self.number, "full_auth", password_matches=password == self.args.password.encode())
        return password == self.args.password.encode()

    # Commands ------------------------------------------------------------------

    def serve_commands(self):
        while True:
            self.seq = 0
            data = self.read_packet()
            command, payload = data[0], data[1:]
            if command == 0x01:  # COM_QUIT
                self.record(self.number, "quit")
                return
            if command == 0x0E:  # COM_PING
                self.record(self.number, "ping")
                self.send_ok()
            elif command == 0x03:  # COM_QUERY
                self.query(payload.decode())
            elif command == 0x16:  # COM_STMT_PREPARE
                self.prepare(payload.decode())
            elif command == 0x17:  # COM_STMT_EXECUTE
                self.execute(payload)
            elif command == 0x19:  # COM_STMT_CLOSE
                statement_id = struct.unpack_from("<I", payload)[0]
                self.record(self.number, "stmt_close", statement_id=statement_id)
                self.statements.pop(statement_id, None)
            else:
                self.record(self.number, "unknown_command", command=command)
                self.send_error(1047, "Unknown command", "08S01")

    def query(self, sql):
        self.record(self.number, "query", sql=sql)
        if sql.startswith(("SET SESSION sql_mode", "SET SESSION wsrep_sync_wait",
                           "SET SESSION group_replication_consistency")):
            self.send_ok()
            return
        if sql == "SELECT @@wsrep_on":
            if self.args.galera:
                self.send_row([("@@wsrep_on", TYPE_LONGLONG, b"1")])
            else:
                self.send_error(1193, "Unknown system variable 'wsrep_on'", "HY000")
            return
        if sql == "SELECT @@group_replication_single_primary_mode = 0":
            if self.args.group_multi_primary:
                self.send_row([("mode", TYPE_LONGLONG, b"1")])
            else:
                self.send_error(1193, "Unknown system variable 'group_replication_single_primary_mode'",
                                "HY000")
            return
        if "information_schema.STATISTICS" in sql:
            self.send_row([("COUNT(*)", TYPE_LONGLONG, b"1" if self.args.unique_email else b"0")])
            return
        if sql.startswith("SELECT GET_LOCK(") and self.args.lock_error:
            code, sqlstate, message = self.args.lock_error.split(":", 2)
            self.send_error(int(code), message, sqlstate)
            return
        if sql.startswith("SELECT IS_USED_LOCK("):
            holder = self.args.lock_held_by.encode() if self.args.lock_held_by else b""
            self.send_row([("holder", TYPE_LONGLONG, holder or None)])
            return
        if sql.startswith(("SELECT GET_LOCK(", "SELECT RELEASE_LOCK(")):
            # One session at a time: the lock is free, unless another session is played.
            got = b"0" if self.args.lock_held_by and sql.startswith("SELECT GET_LOCK(") else b"1"
            self.send_row([("lock", TYPE_LONGLONG, got), ("name", TYPE_VAR_STRING,
                                                        b"create-admin:quorlane:5D4B3A2E")])
            return
        if sql != "SELECT DATABASE()":
            self.send_error(1064, "peer knows only SELECT DATABASE(), GET_LOCK and RELEASE_LOCK",
                            "42000")
            return
        columns = 3 if self.args.malform == "database_name_bad_columns" else 1
        self.send(lenenc_int(columns))
        self.send_column("DATABASE()", TYPE_VAR_STRING)
        self.send_eof()
        value = b"\xfb" if self.database is None else lenenc_str(self.database.encode())
        if self.args.malform == "database_name_null":
            value = b"\xfb"
        self.send(value)
        self.send_eof()

    def prepare(self, sql):
        self.record(self.number, "prepare", sql=sql)
        if sql == LOOKUP:
            params, columns = 1, [("id", TYPE_LONGLONG)]
        elif sql == INSERT:
            params, columns = 3, []
        else:
            self.send_error(1064, "peer knows only the lookup and the insert", "42000")
            return
        statement_id = len(self.statements) + 1 + 100 * self.number
        self.statements[statement_id] = (sql, params, columns)
        self.send(b"\x00" + struct.pack("<IHHBH", statement_id, len(columns), params, 0, 0))
        for i in range(params):
            self.send_column("?", TYPE_VAR_STRING)
        if params:
            self.send_eof()
        for name, column_type in columns:
            self.send_column(name, column_type, charset=63, length=20)
        if columns:
            self.send_eof()

    def execute(self, payload):
        statement_id, _flags, _iterations = struct.unpack_from("<IBI", payload, 0)
        sql, count, columns = self.statements[statement_id]
        pos = 9
        null_bitmap = payload[pos:pos + (count + 7) // 8]
        pos += (count + 7) // 8
        new_bound = payload[pos]
        pos += 1
        types = []
        if new_bound:
            for _ in range(count):
                types.append(struct.unpack_from("<H", payload, pos)[0])
                pos += 2
        values = []
        for i in range(count):
            if null_bitmap[i // 8] & (1 << (i % 8)):
                values.append(None)
            elif types[i] & 0xFF == TYPE_LONGLONG:
                values.append(struct.unpack_from("<q", payload, pos)[0])
                pos += 8
            else:
                length, pos = read_lenenc_int(payload, pos)
                values.append(payload[pos:pos + length].decode("utf-8", "replace"))
                pos += length
        self.record(self.number, "execute", sql=sql, types=[t & 0xFF for t in types],
                    params=values)
        users = self.state["users"]
        if sql == LOOKUP and self.args.malform == "lookup_connection_error" and self.number == 1:
            self.send_error(1156, "Got packets out of order", "08S01")
        elif sql == LOOKUP:
            self.send(lenenc_int(1))
            self.send_column("id", TYPE_LONGLONG, charset=63, length=20)
            self.send_eof()
            if self.args.malform == "lookup_truncated_row":
                self.send(b"\x00\x00\x07\x00")
            elif values[0] in users:
                self.send(b"\x00" + b"\x00" + struct.pack("<q", users[values[0]]))
            self.send_eof()
        elif self.args.malform == "insert_truncated_ok":
            self.send(b"\x00")
        elif self.args.insert_error and not self.state.get("insert_refused"):
            # Another cluster member's insert of the same account won; its row is here.
            self.state["insert_refused"] = True
            users[values[1]] = self.state["next_id"]
            self.state["next_id"] += 1
            code, sqlstate, message = self.args.insert_error.split(":", 2)
            self.send_error(int(code), message, sqlstate)
        else:
            new_id = self.state["next_id"]
            self.state["next_id"] += 1
            users[values[1]] = new_id
            self.send_ok(affected=1, insert_id=new_id)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--auth", default="caching_sha2_password")
    parser.add_argument("--password", default="")
    parser.add_argument("--full-auth", action="store_true")
    parser.add_argument("--switch-to", default="")
    parser.add_argument("--error-before-greeting", default="")
    parser.add_argument("--first-id", type=int, default=1)
    parser.add_argument("--malform", choices=sorted(MALFORMATIONS), default="")
    parser.add_argument("--lock-error", default="",
                        help="CODE:SQLSTATE:MESSAGE: answer GET_LOCK with this error (1235 is "
                             "what some cluster modes say)")
    parser.add_argument("--error-connections", type=int, default=0,
                        help="with --error-before-greeting: only the first this many "
                             "connections get the error (0: all)")
    parser.add_argument("--insert-error", default="",
                        help="CODE:SQLSTATE:MESSAGE: answer the first insert with this error, "
                             "as a cluster member whose certification another member's insert "
                             "of the account won (its row is then there)")
    parser.add_argument("--galera", action="store_true",
                        help="say wsrep_on is on, as a Galera cluster node does")
    parser.add_argument("--group-multi-primary", action="store_true",
                        help="say the server is a Group Replication member in multi-primary "
                             "mode")
    parser.add_argument("--unique-email", action="store_true",
                        help="say users.email has a unique key of its own")
    parser.add_argument("--lock-held-by", default="",
                        help="play another session, with this connection id, holding the lock "
                             "all the time GET_LOCK waits")
    parser.add_argument("--server-version", default="8.4.0-peer",
                        help="the version its greeting names (\"5.5.5-11.8.9-MariaDB\", say)")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    state = {
        "users": {},
        "next_id": args.first_id,
        "private_key": key,
        "public_pem": key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo),
    }
    record = Recorder(args.record)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    number = 0
    while True:
        sock, (_, client_port) = listener.accept()
        number += 1
        connection = Connection(sock, number, args, state, record)
        try:
            if connection.login():
                connection.serve_commands()
        except (Closed, ConnectionError):
            pass
        except Exception as error:  # a fault of the peer: record it, keep serving
            record(number, "peer_error", error=repr(error))
        finally:
            sock.close()
            record(number, "closed", received=connection.received.hex(), client_port=client_port)


if __name__ == "__main__":
    sys.exit(main())
