"""The tests' vsftpd server (see tests/support/FtpServer.h), run as root with /usr/bin/python3.

It serves a folder read-only on a free port of 127.0.0.1, as ftp_server.py does, and takes the same
arguments (--root, --log, --anonymous, --user/--password, --throttle), and with --tls-certificate
and --tls-key (PEM files) it speaks explicit TLS and requires it for every login and data
connection. It prints "ready <port>" once vsftpd listens. vsftpd writes its protocol log to --log
(tests/support/FtpServerCommon.cpp reads it). The server ends when this script's standard input
closes, that is when the test process is gone, even after a crash, and when this script ends in
any way.

    /usr/bin/python3 vsftpd_server.py --check     prints why vsftpd cannot run here (exit 1), or
                                                  nothing (exit 0)

vsftpd serves only what every user may read and refuses a root that others may write, so the root
gets mode 0755, every folder below it 0755 and every file read access for all. Its account is a
virtual user (PAM over a user database in a work folder of this script), so the system's users stay
untouched: vsftpd finds its PAM service only in /etc/pam.d, so it runs in a mount namespace of its
own in which the work folder's pam.d hides that one. It runs in a PID namespace of its own too,
whose first process is a shell that reaps vsftpd's orphaned session processes (vsftpd itself cannot
be that process: it crashes on a child it did not start); the end of that shell ends vsftpd and
every session at once.
"""

import argparse
import ctypes
import dbm.ndbm
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

VSFTPD = "/usr/sbin/vsftpd"
UNSHARE = "/usr/bin/unshare"
PAM_SERVICE = "ovt-ftp-test"
START_ATTEMPTS = 5
START_SECONDS = 20

# The first process of the PID namespace: hides /etc/pam.d, then runs vsftpd ($2 $3) and reaps
# whatever ends in the namespace until vsftpd ends.
NAMESPACE_SHELL = """
mount --bind "$1" /etc/pam.d || exit 1
"$2" "$3" &
wait "$!"
"""


def unavailable_reason():
    """Why vsftpd cannot run here, or None when it can."""
    if not os.access(VSFTPD, os.X_OK) or not os.access(UNSHARE, os.X_OK):
        return "vsftpd or unshare is missing"
    if os.geteuid() != 0:
        return "vsftpd runs only as root here (namespaces, privilege separation)"
    try:
        pwd.getpwnam("ftp")
    except KeyError:
        return "vsftpd needs the system user ftp"
    return None


def make_servable(root):
    """Gives root and the tree below it the modes vsftpd wants to see for reading by everyone."""
    os.chmod(root, 0o755)
    for folder, folders, files in os.walk(root):
        for name in folders:
            os.chmod(os.path.join(folder, name), 0o755)
        for name in files:
            path = os.path.join(folder, name)
            os.chmod(path, os.stat(path).st_mode | 0o444)


def write_file(path, text, mode=0o644):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, mode)


class Configuration:
    """vsftpd's configuration, PAM service and user database in a work folder."""

    def __init__(self, arguments, work):
        self.arguments = arguments
        self.work = work
        self.empty = os.path.join(work, "empty")
        self.pam = os.path.join(work, "pam.d")
        self.file = os.path.join(work, "vsftpd.conf")
        os.makedirs(self.empty, mode=0o755)
        os.chmod(self.empty, 0o755)
        os.makedirs(self.pam)
        users = os.path.join(work, "users")
        write_file(os.path.join(self.pam, PAM_SERVICE),
                   "auth required pam_userdb.so db=%s\naccount required pam_permit.so\n"
                   "session required pam_permit.so\n" % users)
        if arguments.user:
            database = dbm.ndbm.open(users, "n", 0o600)
            database[arguments.user.encode()] = arguments.password.encode()
            database.close()

    def write(self, port):
        arguments = self.arguments
        yes_no = {False: "NO", True: "YES"}
        rate = str(arguments.throttle)
        settings = [
            ("listen", "YES"),
            ("listen_ipv6", "NO"),
            ("listen_address", "127.0.0.1"),
            ("listen_port", str(port)),
            ("background", "NO"),
            ("seccomp_sandbox", "NO"),
            ("secure_chroot_dir", self.empty),
            ("anonymous_enable", yes_no[arguments.anonymous]),
            ("anon_root", arguments.root),
            ("no_anon_password", "YES"),
            # The account is a virtual user that works as the system's user ftp, in the same root.
            ("local_enable", yes_no[bool(arguments.user)]),
            ("guest_enable", "YES"),
            ("guest_username", "ftp"),
            ("local_root", arguments.root),
            ("pam_service_name", PAM_SERVICE),
            ("check_shell", "NO"),
            ("write_enable", "NO"),
            # Active connections come from any port rather than from the shared port 20.
            ("connect_from_port_20", "NO"),
            ("pasv_enable", "YES"),
            ("port_enable", "YES"),
            ("max_clients", "0"),
            ("max_per_ip", "0"),
            ("delay_failed_login", "0"),
            ("delay_successful_login", "0"),
            ("anon_max_rate", rate),
            ("local_max_rate", rate),
            # The protocol log only, no transfer log and nothing to the system log.
            ("xferlog_enable", "YES"),
            ("xferlog_std_format", "NO"),
            ("log_ftp_protocol", "YES"),
            ("syslog_enable", "NO"),
            ("vsftpd_log_file", arguments.log),
        ]
        if arguments.tls_certificate:
            settings += [
                ("ssl_enable", "YES"),
                ("rsa_cert_file", arguments.tls_certificate),
                ("rsa_private_key_file", arguments.tls_key),
                ("ssl_ciphers", "HIGH"),
                ("allow_anon_ssl", "YES"),
                ("force_anon_logins_ssl", "YES"),
                ("force_anon_data_ssl", "YES"),
                ("force_local_logins_ssl", "YES"),
                ("force_local_data_ssl", "YES"),
            ]
        write_file(self.file, "".join("%s=%s\n" % setting for setting in settings))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def is_listening(port):
    """Whether a socket listens on 127.0.0.1:port. Reading /proc/net/tcp rather than connecting
    keeps the probe out of the server's connection log."""
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp", encoding="ascii") as table:
        for line in table:
            fields = line.split()
            if len(fields) > 3 and fields[1] == local and fields[3] == "0A":
                return True
    return False


def die_with_parent():
    """Runs in unshare before it starts: it gets SIGKILL when this script ends in any way, and its
    end (--kill-child) ends the namespace."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_server(configuration):
    """Starts vsftpd on a free port. @return the running namespace (unshare) and the port."""
    # vsftpd must be given its port; another process may take a free one before it binds, so a
    # few ports are tried.
    for _ in range(START_ATTEMPTS):
        port = free_port()
        configuration.write(port)
        server = subprocess.Popen(
            [UNSHARE, "--pid", "--fork", "--kill-child", "--mount", "--propagation", "private",
             "/bin/sh", "-c", NAMESPACE_SHELL, "sh", configuration.pam, VSFTPD, configuration.file],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + START_SECONDS
        while server.poll() is None and not is_listening(port) and time.monotonic() < deadline:
            time.sleep(0.01)
        if server.poll() is None and is_listening(port):
            return server, port
        server.kill()
        server.wait()
    return None, 0


def end_with_input(server):
    # Unbuffered: a thread still blocked in a buffered read would trouble the interpreter's end.
    while os.read(0, 4096):
        pass
    server.kill()


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--root")
    parser.add_argument("--log")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--tls-certificate", default="")
    parser.add_argument("--tls-key", default="")
    arguments = parser.parse_args()
    if not arguments.check and not (arguments.root and arguments.log):
        parser.error("--root and --log are required")
    return arguments


def main():
    arguments = parse_arguments()
    reason = unavailable_reason()
    if arguments.check or reason:
        if reason:
            print(reason, file=sys.stdout if arguments.check else sys.stderr, flush=True)
        sys.exit(1 if reason else 0)
    arguments.root = os.path.abspath(arguments.root)
    arguments.log = os.path.abspath(arguments.log)
    make_servable(arguments.root)
    # A test runner that gives up ends this script in an orderly way, its work folder with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    work = tempfile.mkdtemp(prefix="ovt-vsftpd-")
    server = None
    try:
        server, port = start_server(Configuration(arguments, work))
        if not server:
            sys.exit("vsftpd did not start")
        print("ready %d" % port, flush=True)
        threading.Thread(target=end_with_input, args=(server,), daemon=True).start()
        server.wait()
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
