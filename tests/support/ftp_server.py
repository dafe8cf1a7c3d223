"""The tests' pyftpdlib server (see tests/support/FtpServer.h), run with /usr/bin/python3.

It serves a folder read-only, prints "ready <port>" once it listens, and logs every control
connection ("connect <address>") and every command it receives ("command <line>"), the password
masked. Names travel as the bytes they are, in commands, listings and the log.

With --script it follows a test's script (JSON text, byte strings as Latin-1 text):
  listing        lines sent, each with CRLF, in place of the real listing (LIST and MLSD)
  mlsd           whether FEAT offers MLST and MLSD is understood
  listing_delay  seconds the listing waits before it starts
  listing_mode   "normal", "drip" (about 2 bytes/s) or "endless" (the lines over and over)
  files          file name -> "endless" (its content, then zero bytes for ever, and SIZE unknown)
                 or "drip" (its content at about 2 bytes/s)
  no_active      PORT and EPRT are accepted, but the server never connects back
  closing_on     a command answered with 421 (service closing), after which the server closes the
                 control connection
"""

import argparse
import json
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

DRIP_BYTES_PER_SECOND = 2
ENDLESS_CHUNK = 64 * 1024
# What an endless listing repeats when the script gives no lines.
FILLER_LINE = b"-rw-r--r--   1 ftp      ftp             5 Jan 01  2024 filler.txt\r\n"

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--anonymous", action="store_true")
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
parser.add_argument("--throttle", type=int, default=0)
parser.add_argument("--script", default="")
arguments = parser.parse_args()

script = json.loads(arguments.script) if arguments.script else {}


def latin1(text):
    return text.encode("latin-1")


scripted_lines = script.get("listing")
scripted_files = {latin1(name): mode for name, mode in script.get("files", {}).items()}

authorizer = DummyAuthorizer()
if arguments.anonymous:
    authorizer.add_anonymous(arguments.root, perm="elr")
if arguments.user:
    authorizer.add_user(arguments.user, arguments.password, arguments.root, perm="elr")
log = open(arguments.log, "a", buffering=1, encoding="utf-8", errors="surrogateescape")


class BytesProducer:
    """Hands out data in pieces; rate, when set, is the bytes per second the data channel keeps to."""

    def __init__(self, data, piece, rate=0):
        self.data = data
        self.piece = piece
        self.rate = rate

    def more(self):
        piece, self.data = self.data[: self.piece], self.data[self.piece:]
        return piece


class EndlessProducer:
    """The head once, then the filler over and over: a transfer that never ends."""

    def __init__(self, head, filler):
        self.head = head
        self.filler = filler * max(1, ENDLESS_CHUNK // max(1, len(filler)))
        self.rate = 0

    def more(self):
        if self.head:
            head, self.head = self.head, b""
            return head
        return self.filler


class DataChannel(ThrottledDTPHandler):
    """Keeps to the rate of what it sends: a producer's own, else the server's throttle."""

    write_limit = arguments.throttle

    def push_with_producer(self, producer):
        self.write_limit = getattr(producer, "rate", 0) or type(self).write_limit
        super().push_with_producer(producer)


def drip(data):
    return BytesProducer(data, DRIP_BYTES_PER_SECOND, DRIP_BYTES_PER_SECOND)


class Handler(FTPHandler):
    # A wrong password is answered at once rather than after pyftpdlib's usual pause.
    auth_failed_timeout = 0.05
    # Commands and names keep bytes that are not UTF-8.
    unicode_errors = "surrogateescape"
    # pyftpdlib's own data channel sends files with sendfile, as fast as it goes.
    if arguments.throttle > 0 or script:
        dtp_handler = DataChannel

    if not script.get("mlsd", True):
        proto_cmds = {name: value for name, value in FTPHandler.proto_cmds.items() if name not in ("MLSD", "MLST")}

    def on_connect(self):
        log.write("connect %s:%s\n" % (self.remote_ip, self.remote_port))

    def pre_process_command(self, line, cmd, arg):
        log.write("command %s\n" % ("PASS ******" if cmd == "PASS" else line))
        if cmd == script.get("closing_on"):
            self.respond("421 Service not available, closing control connection.")
            self.close_when_done()
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_PORT(self, line):
        if not script.get("no_active"):
            return super().ftp_PORT(line)
        self.respond("200 Active data connection established.")
        return None

    def ftp_EPRT(self, line):
        if not script.get("no_active"):
            return super().ftp_EPRT(line)
        self.respond("200 Active data connection established.")
        return None

    def ftp_LIST(self, path):
        return self.send_listing(path, "LIST", super().ftp_LIST)

    def ftp_MLSD(self, path):
        return self.send_listing(path, "MLSD", super().ftp_MLSD)

    def send_listing(self, path, command, real):
        if scripted_lines is None and script.get("listing_mode", "normal") == "normal":
            return self.after_delay(lambda: real(path), path)
        return self.after_delay(lambda: self.push_listing(path, command), path)

    def after_delay(self, send, path):
        delay = script.get("listing_delay", 0)
        if delay:
            self.ioloop.call_later(delay, send)
        else:
            send()
        return path

    def push_listing(self, path, command):
        mode = script.get("listing_mode", "normal")
        body = self.listing_body(path, command)
        if mode == "endless":
            producer = EndlessProducer(b"", body or FILLER_LINE)
        elif mode == "drip":
            producer = drip(body)
        else:
            producer = BytesProducer(body, ENDLESS_CHUNK)
        self.push_dtp_data(producer, isproducer=True, cmd=command)

    def listing_body(self, path, command):
        if scripted_lines is not None:
            return b"".join(latin1(line) + b"\r\n" for line in scripted_lines)
        listing = self.fs.listdir(path)
        if command == "MLSD":
            perms = self.authorizer.get_perms(self.username)
            return b"".join(self.fs.format_mlsx(path, listing, perms, self._current_facts))
        return b"".join(self.fs.format_list(path, listing))

    def ftp_SIZE(self, path):
        if scripted_files.get(os.path.basename(os.fsencode(path))) == "endless":
            self.respond("502 Size not implemented.")
            return None
        return super().ftp_SIZE(path)

    def ftp_RETR(self, file):
        mode = scripted_files.get(os.path.basename(os.fsencode(file)))
        if mode is None:
            return super().ftp_RETR(file)
        try:
            with open(file, "rb") as source:
                content = source.read()
        except OSError as error:
            self.respond("550 %s." % error.strerror)
            return None
        producer = EndlessProducer(content, b"\0") if mode == "endless" else drip(content)
        self.push_dtp_data(producer, isproducer=True, cmd="RETR")
        return file


Handler.authorizer = authorizer


# The server ends when its standard input closes, that is when the test process is gone, even
# after a crash.
def end_with_input():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_input, daemon=True).start()
server = FTPServer(("127.0.0.1", 0), Handler)
print("ready %d" % server.address[1], flush=True)
server.serve_forever(handle_exit=True)
