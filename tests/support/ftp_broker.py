"""Starts FTP servers on the Linux side of 127.0.0.1 for a Windows test program running under Wine,
which cannot start Linux processes itself. Run it around the test program (as its test launcher):

    /usr/bin/python3 ftp_broker.py -- <command> [arguments]

It listens on a free port of 127.0.0.1, runs the command with OVT_FTP_BROKER=<port> in its
environment, and when the command ends it stops every server it started, removes their folders and
exits with the command's status. The test program (tests/support/win32/FtpServer.cpp) asks for
servers over TCP, one request line and one answer line at a time; every text argument travels as
hex ("-" for an empty one), so names and passwords keep every byte:

    available <kind>                        -> ok               whether that kind can run here
    create                                  -> ok <server>      a new, empty folder to serve
    write <server> <path> <size>\\n<bytes>   -> ok               a file below the folder
    folder <server> <path>                  -> ok               a folder below the folder
    start <server> <kind> <argument>...     -> ok <port>        (re)starts it with the server
                                                                script's options (--anonymous,
                                                                --user, --throttle, --script, ...)
    kill|pause|resume <server>              -> ok               as a crash, SIGSTOP, SIGCONT
    log <server>                            -> ok <n>, then n lines: the server's log as it wrote it
    error answers are "error <text>".

The kinds are pyftpdlib and vsftpd, run by the tests' own server scripts (ftp_server.py,
vsftpd_server.py) exactly as the Linux tests run them, with the options the test program gives;
files and folders are readable by everyone, as vsftpd wants them.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

import vsftpd_server

PYTHON = "/usr/bin/python3"  # the interpreter that has pyftpdlib
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SCRIPTS = {
    "pyftpdlib": os.path.join(HERE, "ftp_server.py"),
    "vsftpd": os.path.join(HERE, "vsftpd_server.py"),
}
# vsftpd may need a few ports before one stays free until it binds.
START_SECONDS = 60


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


def make_folders(root, path):
    """Makes path, a folder below root, and the folders between, each readable by everyone."""
    for part in os.path.relpath(path, root).split(b"/"):
        root = os.path.join(root, part)
        os.makedirs(root, exist_ok=True)
        os.chmod(root, 0o755)


def unavailable_reason(kind):
    """Why a kind of server cannot run here, or None when it can."""
    if kind not in SERVER_SCRIPTS:
        return "unknown server kind " + kind
    return vsftpd_server.unavailable_reason() if kind == "vsftpd" else None


def descendants(pid):
    """Every process below pid, read from /proc."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry, "rb") as stat:
                # The field after the command name, which ends with the last ')', is the state, then the parent.
                parent = int(stat.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree = [pid]
    for process in tree:
        tree += children.get(process, [])
    return tree[1:]


class Server:
    def __init__(self, work):
        self.work = work
        self.root = os.path.join(work, b"served")
        self.log = os.path.join(work, b"commands.log")
        self.process = None
        self.kind = None
        os.makedirs(self.root)

    def start(self, kind, options):
        self.stop()
        reason = unavailable_reason(kind)
        if reason:
            raise ValueError(reason)
        if os.path.exists(self.log):
            os.remove(self.log)
        self.kind = kind
        argv = [PYTHON.encode(), SERVER_SCRIPTS[kind].encode(), b"--root", self.root, b"--log", self.log] + options
        # The server ends when its standard input closes, with this broker even after a crash.
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = [None]
        reader = threading.Thread(target=lambda: ready.__setitem__(0, self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(START_SECONDS)
        line = ready[0] or b""
        if not line.startswith(b"ready "):
            self.stop()
            raise RuntimeError(kind + " did not start")
        return int(line.split()[1])

    def processes(self):
        """pyftpdlib is its script's own process. vsftpd is what its script started: the script
        stays awake while the server is stopped, so that it still ends the server with the broker."""
        if not self.process or self.process.poll() is not None:
            return []
        return descendants(self.process.pid) if self.kind == "vsftpd" else [self.process.pid]

    def signal(self, number):
        for pid in self.processes():
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass

    def stop(self):
        """Every process of the server dies at once, as in a crash; vsftpd's script then ends with it."""
        if not self.process:
            return
        self.signal(signal.SIGKILL)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self.process = None

    def log_lines(self):
        try:
            with open(self.log, "rb") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []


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
        if op == "available":
            reason = unavailable_reason(words[1])
            if reason:
                raise ValueError(reason)
            return "ok"
        if op == "create":
            number = len(self.servers) + 1
            self.servers[number] = Server(os.path.join(self.folder, str(number).encode()))
            return "ok %d" % number
        server = self.servers[int(words[1])]
        if op == "write":
            path = below(server.root, unhex(words[2]))
            data = stream.read(int(words[3]))
            make_folders(server.root, os.path.dirname(path))
            with open(path, "wb") as file:
                file.write(data)
            os.chmod(path, 0o644)
            return "ok"
        if op == "folder":
            make_folders(server.root, below(server.root, unhex(words[2])))
            return "ok"
        if op == "start":
            port = server.start(words[2], [unhex(word) for word in words[3:]])
            return "ok %d" % port
        if op in ("kill", "pause", "resume"):
            if op == "kill":
                server.stop()
            else:
                server.signal(signal.SIGSTOP if op == "pause" else signal.SIGCONT)
            return "ok"
        if op == "log":
            lines = server.log_lines()
            return "\n".join(["ok %d" % len(lines)] + [tohex(line) for line in lines])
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
