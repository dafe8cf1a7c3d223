"""A tiny HTTP proxy for the tests (see tests/support/ConnectProxy.h), run with /usr/bin/python3.

It understands CONNECT to a loopback address only and relays bytes both ways; any other request
(a client that would turn FTP into HTTP requests) is refused with 405. It prints "ready <port>"
once it listens and logs every request line it gets ("CONNECT 127.0.0.1:2121 HTTP/1.1"). It ends
when its standard input closes, that is when the test process is gone.
"""

import argparse
import os
import select
import socket
import sys
import threading

LOOPBACK = ("127.0.0.1", "::1", "localhost")
HEADER_LIMIT = 16 * 1024

parser = argparse.ArgumentParser()
parser.add_argument("--log", required=True)
arguments = parser.parse_args()
log = open(arguments.log, "a", buffering=1, encoding="utf-8", errors="backslashreplace")
log_lock = threading.Lock()


def write_log(line):
    with log_lock:
        log.write(line + "\n")


def read_header(client):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < HEADER_LIMIT:
        chunk = client.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def relay(first, second):
    sockets = [first, second]
    while True:
        readable, _, _ = select.select(sockets, [], [])
        for source in readable:
            data = source.recv(65536)
            if not data:
                return
            (second if source is first else first).sendall(data)


def target_of(request_line):
    method, target = request_line.split(" ")[:2]
    if method != "CONNECT":
        return None
    host, _, port = target.rpartition(":")
    host = host.strip("[]")
    return (host, int(port)) if host in LOOPBACK else None


def serve(client):
    with client:
        header = read_header(client)
        if header is None:
            return
        request_line = header.split(b"\r\n", 1)[0].decode("latin-1")
        write_log(request_line)
        try:
            target = target_of(request_line)
        except ValueError:
            target = None
        if target is None:
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(target, timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            upstream.settimeout(None)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            relay(client, upstream)


def end_with_input():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_input, daemon=True).start()
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("ready %d" % listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
