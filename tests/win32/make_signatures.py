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
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

INSTALLER = "021001-update.exe"
KEYS = ["publisher", "old", "machine", "stranger"]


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


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} <output folder>")
    output = sys.argv[1]
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(os.path.join(output, "keys"))
    os.makedirs(os.path.join(output, "signatures"))
    with tempfile.TemporaryDirectory() as work:
        for key in KEYS:
            minisign("-G", "-W", "-p", os.path.join(output, "keys", key + ".pub"), "-s", os.path.join(work, key + ".key"))
        for key, name, options, content in REQUESTS:
            folder = os.path.join(work, request_id(key, name, options, content))
            os.makedirs(folder)
            path = os.path.join(folder, name)
            with open(path, "wb") as file:
                file.write(content)
            minisign("-S", "-s", os.path.join(work, key + ".key"), "-m", path, *options)
            shutil.move(path + ".minisig", os.path.join(output, "signatures", os.path.basename(folder) + ".minisig"))


if __name__ == "__main__":
    main()
