#!/usr/bin/python3
"""Forwards a port of this machine's loopback into a network namespace, for `make run`.

    web-forward.py --netns vesk-pc --ports 8080-8089

Binds the first free port of the range on 127.0.0.1 here (never another address), prints
"listening 127.0.0.1:PORT", then moves itself into the namespace and carries each connection to
the same port of 127.0.0.1 there, so that the URL of a server listening there works here as it
stands (its Host header names that port). Once inside, the namespace's teardown (`vesk-sim down`) ends it along
with everything else in there.
"""
import argparse
import ctypes
import os
import socket
import sys
import threading

CLONE_NEWNET = 0x40000000
CONNECTIONS_MAX = 64


def enter_namespace(name):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + name, os.O_RDONLY | os.O_CLOEXEC)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + name)
    finally:
        os.close(fd)


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(listener, target, slots):
    while True:
        client, _ = listener.accept()
        if not slots.acquire(blocking=False):
            client.close()
            continue
        try:
            upstream = socket.create_connection(target, timeout=5)
            upstream.settimeout(None)
        except OSError:
            client.close()
            slots.release()
            continue

        def carry(a=client, b=upstream):
            other = threading.Thread(target=pump, args=(b, a), daemon=True)
            other.start()
            pump(a, b)
            other.join()
            a.close()
            b.close()
            slots.release()

        threading.Thread(target=carry, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--netns", required=True)
    parser.add_argument("--ports", default="8080-8089")
    args = parser.parse_args()
    first, _, last = args.ports.partition("-")
    listener = None
    for candidate in range(int(first), int(last or first) + 1):
        try:
            listener = socket.create_server(("127.0.0.1", candidate))
            break
        except OSError:
            continue
    if listener is None:
        print("web-forward: no free port in %s on 127.0.0.1" % args.ports, flush=True)
        return 1
    enter_namespace(args.netns)
    print("listening 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    target = ("127.0.0.1", listener.getsockname()[1])
    serve(listener, target, threading.BoundedSemaphore(CONNECTIONS_MAX))
    return 0


if __name__ == "__main__":
    sys.exit(main())
