#!/usr/bin/env python3
"""Writes the seed inputs of the appliance-file fuzz targets from the fixture trees in tests/data
(and a few status-file sequences and requests written here), in the framing of file_input.h:
one selector byte (low nibble: what to exercise, high nibble: flags), then parts separated by
"~~~~\\n".

Seeds are named seed-*; files the fuzzer found (crashes and the like) keep other names and are
left alone. Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "data"
SEP = b"~~~~\n"


def frame(choice, parts, flags=0):
    """A framed input; a trailing None part is dropped, so its file stays absent."""
    while parts and parts[-1] is None:
        parts = parts[:-1]
    body = SEP.join(b"" if p is None else p for p in parts)
    return bytes([(choice & 0x0F) | (flags << 4)]) + body


def read(tree, path):
    f = tree / path
    return f.read_bytes() if f.is_file() else None


def write(corpus, name, data):
    d = HERE / f"corpus-{corpus}"
    d.mkdir(exist_ok=True)
    (d / f"seed-{name}").write_bytes(data)


def cell(group, item, value):
    return struct.pack("<BBI", group, item, len(value)) + value


def trees():
    for kind in ("sysinfo", "handlers"):
        for tree in sorted((DATA / kind).iterdir()):
            if tree.is_dir():
                yield f"{kind}-{tree.name}", tree


def sysinfo_seeds():
    for name, t in trees():
        scsi = read(t, "proc/scsi/scsi")
        partitions = read(t, "proc/partitions")
        post = 1 if read(t, "app/bin/post_create") is not None else 0
        hddboot = 1 if read(t, "hddboot") is not None else 0
        if scsi is not None:
            write("sysinfo", f"tray-{name}", frame(0, [scsi, partitions], post))
        if partitions is not None:
            write("sysinfo", f"md0-{name}", frame(1, [partitions]))
        if read(t, "proc/mdstat") is not None or hddboot:
            write("sysinfo", f"level-{name}", frame(2, [read(t, "proc/mdstat")], hddboot))
        singles = {3: "tmp/rss", 4: "proc/net/route", 5: "etc/resolv.conf", 6: "app/manifest.txt"}
        for choice, path in singles.items():
            if read(t, path) is not None:
                write("sysinfo", f"{choice}-{name}", frame(choice, [read(t, path)]))
        serial, version = read(t, "img/serial_number"), read(t, "etc/version")
        if serial is not None or version is not None:
            write("sysinfo", f"identity-{name}", frame(7, [serial or b"", version]))
    write("sysinfo", "hostname", frame(8, [b"nas-one\n"]))
    write("sysinfo", "hostname-missing", frame(8, []))
    write("sysinfo", "hostname-long", frame(8, [b"h" * 120 + b" second\n"]))
    for i, out in enumerate((b"1\n", b"0\n", b"2\n", b"10\n", b"")):
        write("sysinfo", f"net-mode-{i}", frame(9, [out]))


def actions_seeds():
    resync = b"  resync =  12.5% (1/8) finish=1.0min speed=1K/sec\n"
    recovery = b" 99.9% (7/8) finish=0.1min\n"
    write("actions", "mds-built", frame(0, [b""]))
    write("actions", "mds-resync-then-built", frame(0, [resync, resync, b""]))
    write("actions", "mds-resync-always", frame(0, [resync] * 8))
    write("actions", "mds-other", frame(0, [recovery, b"x" * 150 + b"resync\n"]))
    write("actions", "post-finish", frame(1, [b"post create finish\n"]))
    write("actions", "post-running", frame(1, [b"post create running\n"] * 3 +
                                          [b"post create finish\n"]))
    write("actions", "post-two-lines", frame(1, [b"post create running\npost create finish\n"]))
    write("actions", "post-missing", frame(1, []))
    write("actions", "upgrade-success", frame(2, [b"upgrade success\nmore\n"]))
    write("actions", "upgrade-waiting", frame(2, [b"step 1\n", b"step 2\n", b"success\n"]))
    write("actions", "upgrade-long", frame(2, [b"y" * 250 + b"success\n"]))
    two = DATA / "handlers" / "two_disks"
    one = DATA / "sysinfo" / "one_disk"
    mdstat = b"Personalities : [raid1]\nmd11 : active raid1 sdb3[1] sda3[0]\n      1 blocks\n"
    for level in (b"J", b"0", b"1", b"5", b"10", b""):
        for label, tree in (("one", one), ("two", two)):
            name = f"raid-{level.decode() or 'none'}-{label}"
            parts = [level, read(tree, "proc/partitions").replace(b" md0\n", b" md9\n"),
                     read(tree, "proc/scsi/scsi"), mdstat, b"post create finish\n", b""]
            write("actions", name, frame(3, parts, 1))
    write("actions", "raid-md0-exists",
          frame(3, [b"1", read(two, "proc/partitions"), read(two, "proc/scsi/scsi"), mdstat]))
    write("actions", "raid-resync",
          frame(3, [b"1", b"", read(two, "proc/scsi/scsi"), mdstat, b"post create finish\n",
                    resync, resync, b""]))
    for i, out in enumerate((b"ON", b"OFF", b"ON\n", b"")):
        write("actions", f"factory-mode-{i}", frame(4, [out]))
    mac = b"02:00:00:10:20:30"
    write("actions", "mac-confirmed", frame(5, [mac, mac]))
    write("actions", "mac-other", frame(5, [mac, b"02:00:00:10:20:31"]))
    write("actions", "mac-lower", frame(5, [b"0a:bc:de:f0:12:34", b"0a:bc:de:f0:12:34\n"]))
    write("actions", "mac-injection", frame(5, [b"02:00:00:10:20:30;reboot", mac]))
    write("actions", "mac-short", frame(5, [b"02:00:00:10:20", b""]))


def handlers_seeds():
    for name, t in trees():
        files = [read(t, p) for p in ("proc/scsi/scsi", "proc/partitions", "proc/mdstat",
                                      "tmp/rss")]
        if files[0] is None or files[1] is None:
            continue
        flags = (1 if read(t, "hddboot") is not None else 0) | \
                (2 if read(t, "app/bin/post_create") is not None else 0)
        write("handlers", f"info-{name}", frame(0, files, flags))

    two = DATA / "handlers" / "two_disks"
    resolver = b"nameserver 198.51.100.1\n"
    mdstat = b"Personalities : [raid1]\nmd11 : active raid1 sdb3[1] sda3[0]\n"
    files = [read(two, "proc/partitions").replace(b" md0\n", b" md9\n"),
             read(two, "proc/scsi/scsi"), mdstat, b"", b"post create finish\n", resolver]
    address = (cell(2, 1, b"nas-one") + cell(1, 0, b"\x00") + cell(1, 2, bytes([192, 0, 2, 10])) +
               cell(1, 4, bytes([255, 255, 255, 0])) + cell(1, 3, bytes([192, 0, 2, 1])) +
               cell(1, 6, b"192.0.2.53\r\n198.51.100.7"))
    requests = {
        "network": cell(0, 0, b"\x01") + address,
        "network-now": cell(0, 0, b"\x05") + address,
        "network-dhcp": cell(0, 0, b"\x01") + cell(1, 0, b"\x01"),
        "network-bad-dns": cell(0, 0, b"\x05") + address[:-30] + cell(1, 6, b"1.2.3.4;reboot"),
        "time": cell(0, 0, b"\x02") + cell(2, 5, bytes([0xea, 0x07, 12, 12, 14, 5, 0, 6])) +
                b"".join(cell(6 + i, 0, b"\x01") for i in range(4)),
        "time-wide": cell(0, 0, b"\x02") + cell(2, 5, bytes([0xff, 0xff, 200, 12, 14, 5, 0, 6])),
        "raid": cell(0, 0, b"\x03") + cell(5, 0, b"1"),
        "raid-linear": cell(0, 0, b"\x03") + cell(5, 0, b"J"),
        "account": cell(0, 0, b"\x04") + cell(3, 2, b"admin") + cell(3, 3, b"x" * 60),
        "unknown": cell(0, 0, b"\x09"),
        "length-beyond": cell(0, 0, b"\x01")[:-1] + struct.pack("<BBI", 1, 2, 0xFFFFFFF0),
    }
    for name, payload in requests.items():
        write("handlers", f"setup-{name}", frame(1, [payload] + files, 3))


if __name__ == "__main__":
    sysinfo_seeds()
    actions_seeds()
    handlers_seeds()
