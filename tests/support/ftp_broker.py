"""Starts FTP servers on the Linux side of 127.0.0.1 for a Windows test program running under Wine,
which cannot start Linux processes itself. Run it around the test program (as its test launcher):

    /usr/bin/python3 ftp_broker.py -- <command> [arguments]

It listens on a free port of 127.0.0.1, runs the command with OVT_FTP_BROKER=<port> in its
environment, and when the command ends it stops every server it started, removes their folders and
exits with the command's status. The test program (tests/support/win32/FtpBroker.h) asks for
servers over TCP, one request line and one answer line at a time; every text argument travels as
hex ("-" for an empty one), so names and passwords keep every byte:

    create                                  -> ok <server>      a new, empty folder to serve
    write <server> <path> <size>\\n<bytes>   -> ok               a file below the folder
    folder <server> <path>                  -> ok               a folder below the folder
    start <server> <kind> <anonymous> <user> <password> <throttle>
                                            -> ok <port>        (re)starts it; kind: pyftpdlib
    kill|pause|resume <server>              -> ok               as a crash, SIGSTOP, SIGCONT
    log <server>                            -> ok <connections> <n>, then n lines: the commands
                                               received, in order, the password masked
    error answers are "error <text>".

pyftpdlib runs the tests' own server script (ftp_server.py) exactly as the Linux tests run it.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

PYTHON = "/usr/bin/python3"  # the interpreter that has pyftpdlib
SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ftp_server.py")
START_SECONDS = 20


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return data.hex() if data else "-"


def below(root, relative):
    """The path of relative below root; refuses one that leaves it."""
    path = os.path.normpath(os.path.join(root, relative))
    if path != root and not path.startswith(root + b"/"):
        raise ValueError("path outside the served folder")
    return path


class Server:
    def __init__(self, work):
        self.work = work
        self.root = os.path.join(work, b"served")
        self.log = os.path.join(work, b"commands.log")
        self.process = None
        os.makedirs(self.root)

    def start(self, kind, anonymous, user, password, throttle):
        self.stop()
        if kind != "pyftpdlib":
            raise ValueError("unknown server kind " + kind)
        if os.path.exists(self.log):
            os.remove(self.log)
        argv = [PYTHON.encode(), SERVER_SCRIPT.encode(), b"--root", self.root, b"--log", self.log]
        if anonymous:
            argv.append(b"--anonymous")
        if user:
            argv += [b"--user", user, b"--password", password]
        if throttle > 0:
            argv += [b"--throttle", str(throttle).encode()]
        # The server ends when its standard input closes, with this broker even after a crash.
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = [None]
        reader = threading.Thread(target=lambda: ready.__setitem__(0, self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(START_SECONDS)
        line = ready[0] or b""
        if not line.startswith(b"ready "):
            self.stop()
            raise RuntimeError("pyftpdlib did not start")
        return int(line.split()[1])

    def signal(self, number):
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, number)

    def stop(self):
        if not self.process:
            return
        self.signal(signal.SIGCONT)
        self.signal(signal.SIGKILL)
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self.process = None

    def commands(self):
        connections, commands = 0, []
        try:
            with open(self.log, "rb") as log:
                for line in log.read().splitlines():
                    if line.startswith(b"connect "):
                        connections += 1
                    elif line.startswith(b"command "):
                        commands.append(line[len(b"command "):])
        except FileNotFoundError:
            pass
        return connections, commands


class Broker:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ovt-ftp-broker-").encode()
        self.servers = {}
        self.lock = threading.Lock()

    def close(self):
        for server in self.servers.values():
            server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def serve(self, connection):
        stream = connection.makefile("rwb")
        for line in stream:
            words = line.decode("ascii", "replace").split()
            if not words:
                continue
            try:
                with self.lock:
                    answer = self.answer(words, stream)
            except Exception as error:  # every failure is the test's to see, never the broker's end
                answer = "error " + tohex(str(error).encode())
            stream.write(answer.encode("ascii") + b"\n")
            stream.flush()

    def answer(self, words, stream):
        op = words[0]
        if op == "create":
            number = len(self.servers) + 1
            self.servers[number] = Server(os.path.join(self.folder, str(number).encode()))
            return "ok %d" % number
        server = self.servers[int(words[1])]
        if op == "write":
            path = below(server.root, unhex(words[2]))
            data = stream.read(int(words[3]))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(data)
            return "ok"
        if op == "folder":
            os.makedirs(below(server.root, unhex(words[2])), exist_ok=True)
            return "ok"
        if op == "start":
            port = server.start(words[2], words[3] == "1", unhex(words[4]), unhex(words[5]), int(words[6]))
            return "ok %d" % port
        if op in ("kill", "pause", "resume"):
            if op == "kill":
                server.stop()
            else:
                server.signal(signal.SIGSTOP if op == "pause" else signal.SIGCONT)
            return "ok"
        if op == "log":
            connections, commands = server.commands()
            return "\n".join(["ok %d %d" % (connections, len(commands))] + [tohex(command) for command in commands])
        raise ValueError("unknown request " + op)


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit("usage: ftp_broker.py -- <command> [arguments]")
    broker = Broker()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=broker.serve, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    # A test runner that gives up on the program ends the broker too: its servers and folders go with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    environment = dict(os.environ, OVT_FTP_BROKER=str(listener.getsockname()[1]))
    try:
        status = subprocess.call(sys.argv[2:], env=environment)
    finally:
        broker.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
