#!/usr/bin/env python3
"""An updater's last step in Python: check version N as the bootstrap will, then record it as
current, keeping the old current version to roll back to.
Usage: record_version.py INSTALL_ROOT N   (VORNIX_CLIENT_LIBRARY may name libvornix_client.so)"""
import ctypes
import os
import sys


class State(ctypes.Structure):
    _fields_ = [("current", ctypes.c_uint64), ("previous", ctypes.c_uint64),
                ("pending", ctypes.c_uint64), ("bad", ctypes.c_uint64),
                ("highest", ctypes.c_uint64), ("attempts", ctypes.c_uint32)]


CHANGE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(State), ctypes.c_void_p)
LOCK_TIMEOUT_MS = 5000

lib = ctypes.CDLL(os.environ.get("VORNIX_CLIENT_LIBRARY", "libvornix_client.so.1"))
lib.vornix_status_text.restype = ctypes.c_char_p
lib.vornix_status_text.argtypes = [ctypes.c_int]
lib.vornix_verify_version.argtypes = [ctypes.c_char_p, ctypes.c_uint64]
lib.vornix_state_update.argtypes = [ctypes.c_char_p, ctypes.c_uint32, CHANGE, ctypes.c_void_p,
                                    ctypes.POINTER(State)]


def record_version(root, version):
    status = lib.vornix_verify_version(root.encode(), version)
    if status != 0:
        return status

    @CHANGE
    def promote(state, _user):
        s = state.contents
        if s.current != version:
            s.previous = s.current
        s.current, s.pending, s.attempts = version, 0, 0
        s.highest = max(s.highest, version)
        return 0  # save it

    saved = State()
    status = lib.vornix_state_update(root.encode(), LOCK_TIMEOUT_MS, promote, None,
                                     ctypes.byref(saved))
    if status == 0:
        print(f"now: current={saved.current} previous={saved.previous} highest={saved.highest}")
    return status


if __name__ == "__main__":
    status = record_version(sys.argv[1], int(sys.argv[2]))
    if status != 0:
        sys.exit("record_version: " + lib.vornix_status_text(status).decode())
