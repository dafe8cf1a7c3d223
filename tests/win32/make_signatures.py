#!/usr/bin/env python3
"""Signs, with the real minisign tool on the Linux side, every file the signature tests sign.

A Windows program under Wine can start a Linux program but cannot wait for it, so the Windows
build of tests/integration/platform/SignatureTest.cpp cannot run minisign itself as the Linux build
does. This script makes its key pairs and signatures before the tests run. Each signature is
stored under the name the test looks it up by: the hex of BLAKE2b-128 over the key's name, the
signed file's name, minisign's extra options and the file's content, each followed by a zero byte
(SignatureRequestId in the test). Keep the requests below in step with the test's Sign calls: a
request the test makes that is missing here fails the test with its id.

Usage: make_signatures.py <output folder>
Leaves <output folder>/keys/<name>.pub and <output folder>/signatures/<id>.minisig.

The update-run tests publish a small Windows installer under several names; minisign signs each
name's copy, as a publisher would, with the publisher's key and, for the refused case, a key the
agent does not trust. For the installer that cannot start, the publisher also signs a text that is
no program under each name:

Usage: make_signatures.py --installers <output folder> <program> <name>...
Leaves <output folder>/keys/<key>.pub and <output folder>/<key>/<name> with <name>.minisig, for
each key of INSTALLER_KEYS, and <output folder>/no-program/<name> with <name>.minisig.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

INSTALLER = "021001-update.exe"
KEYS = ["publisher", "old", "machine", "stranger"]
INSTALLER_KEYS = ["publisher", "stranger"]
NO_PROGRAM = b"no program at all\n"


def binary_content(size):
    """The test's BinaryContent: bytes of every value, over more than one read chunk."""
    return bytes((i * 7919) % 256 for i in range(size))


INSTALLER_CONTENT = binary_content(300 * 1024)
# The installer made sparse and large: its first bytes stay, the rest are zeros.
LARGE_INSTALLER_CONTENT = INSTALLER_CONTENT + bytes(80 * 1024 * 1024 - len(INSTALLER_CONTENT))

# (key, file name, options, content)
REQUESTS = [
    ("publisher", INSTALLER, [], INSTALLER_CONTENT),
    ("publisher", INSTALLER, ["-l"], INSTALLER_CONTENT),
    ("publisher", INSTALLER, [], b""),
    ("publisher", INSTALLER, ["-l"], b""),
    ("publisher", INSTALLER, ["-t", f"release 7\tfile:{INSTALLER}\tchannel:stable"], b"installer"),
    ("old", INSTALLER, [], INSTALLER_CONTENT),
    ("stranger", INSTALLER, [], INSTALLER_CONTENT),
    ("publisher", INSTALLER, [], LARGE_INSTALLER_CONTENT),
    ("publisher", INSTALLER, ["-l"], LARGE_INSTALLER_CONTENT),
    ("publisher", INSTALLER, [], b"another program"),
    ("publisher", INSTALLER, ["-t", f"file:{INSTALLER}.bak"], INSTALLER_CONTENT),
    ("publisher", INSTALLER, ["-t", "custom comment"], INSTALLER_CONTENT),
    ("publisher", INSTALLER, ["-t", f"see file:{INSTALLER}"], INSTALLER_CONTENT),
]


def request_id(key, name, options, content):
    digest = hashlib.blake2b(digest_size=16)
    for part in [key.encode(), name.encode(), *(option.encode() for option in options), content]:
        digest.update(part + b"\0")
    return digest.hexdigest()


def minisign(*arguments):
    subprocess.run(["minisign", *arguments], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def make_keys(output, work, keys):
    """Fresh key pairs: the public keys in <output>/keys, the secret ones in work."""
    os.makedirs(os.path.join(output, "keys"))
    for key in keys:
        minisign("-G", "-W", "-p", os.path.join(output, "keys", key + ".pub"), "-s", os.path.join(work, key + ".key"))


def make_signature_fixtures(output):
    os.makedirs(os.path.join(output, "signatures"))
    with tempfile.TemporaryDirectory() as work:
        make_keys(output, work, KEYS)
        for key, name, options, content in REQUESTS:
            folder = os.path.join(work, request_id(key, name, options, content))
            os.makedirs(folder)
            path = os.path.join(folder, name)
            with open(path, "wb") as file:
                file.write(content)
            minisign("-S", "-s", os.path.join(work, key + ".key"), "-m", path, *options)
            shutil.move(path + ".minisig", os.path.join(output, "signatures", os.path.basename(folder) + ".minisig"))


def make_installer_fixtures(output, program, names):
    with open(program, "rb") as file:
        installer = file.read()
    with tempfile.TemporaryDirectory() as work:
        make_keys(output, work, INSTALLER_KEYS)
        publications = [(key, key, installer) for key in INSTALLER_KEYS] + [("no-program", "publisher", NO_PROGRAM)]
        for folder, key, content in publications:
            os.makedirs(os.path.join(output, folder))
            for name in names:
                path = os.path.join(output, folder, name)
                with open(path, "wb") as file:
                    file.write(content)
                minisign("-S", "-s", os.path.join(work, key + ".key"), "-m", path)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--installers":
        output, program, names = sys.argv[2], sys.argv[3], sys.argv[4:]
    elif len(sys.argv) == 2:
        output, program, names = sys.argv[1], None, []
    else:
        sys.exit(f"usage: {sys.argv[0]} <output folder> | --installers <output folder> <program> <name>...")
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    if program:
        make_installer_fixtures(output, program, names)
    else:
        make_signature_fixtures(output)


if __name__ == "__main__":
    main()
