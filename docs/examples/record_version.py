#!/usr/bin/env python3
"""An updater's last step in Python: version N is in versions/N, moved there whole (see
docs/sdk.md). Promote it: the library checks it as the bootstrap will and records it as current
and pending until its launcher confirms it, the old current kept to roll back to.
Usage: record_version.py INSTALL_ROOT N   (VORNIX_CLIENT_LIBRARY may name the library)"""
import ctypes
import os
import sys


class State(ctypes.Structure):
    _fields_ = [("current", ctypes.c_uint64), ("previous", ctypes.c_uint64),
                ("pending", ctypes.c_uint64), ("bad", ctypes.c_uint64),
                ("highest", ctypes.c_uint64), ("attempts", ctypes.c_uint32)]


LOCK_TIMEOUT_MS = 5000


def library_path(root):
    """Where the players' component puts the library: the install root on Windows, <prefix>/lib
    beside the install root <prefix>/bin on Linux."""
    if os.environ.get("VORNIX_CLIENT_LIBRARY"):
        return os.environ["VORNIX_CLIENT_LIBRARY"]
    root = os.path.realpath(root)
    if os.name == "nt":
        return os.path.join(root, "vornix_client.dll")
    return os.path.join(os.path.dirname(root), "lib", "libvornix_client.so.1")


def record_version(root, version):
    lib = ctypes.CDLL(library_path(root))
    lib.vornix_status_text.restype = ctypes.c_char_p
    lib.vornix_status_text.argtypes = [ctypes.c_int]
    lib.vornix_state_promote.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint64,
                                         ctypes.POINTER(State)]
    saved = State()
    status = lib.vornix_state_promote(root.encode(), LOCK_TIMEOUT_MS, version, ctypes.byref(saved))
    if status != 0:
        return "record_version: " + lib.vornix_status_text(status).decode()
    print(f"now: current={saved.current} previous={saved.previous} pending={saved.pending}")
    return None


if __name__ == "__main__":
    sys.exit(record_version(sys.argv[1], int(sys.argv[2])))
