#!/usr/bin/env python3
"""Helpers of bench/install_attacks.sh: hostile module archives, and a watcher of one install.

usage:
  install_attacks.py archives DIR
      Writes into DIR (each file once; kept for later runs):
        deflate-bomb.zip   8 Deflate entries of 1 GiB of zeros each (~8 MB)
        xz-bomb.zip        2 XZ (method 95) entries of 1.5 GiB of zeros whose streams ask for a
                           1536 MiB dictionary (~470 KB)
        xz-64m.zip         the same entries asking for a 64 MiB dictionary, the largest allowed
        genuine.zip        a small module: index.js, lib/util.js, README.md
        duplicates.zip     every name of genuine.zip 8 times over, other content each time,
                           over 256 KiB before the central directory
        DIR/offsets.json   the central directory's offset of each archive
  install_attacks.py watch FOLDER STDIN_FILE [--kill-at BYTES] [--kill-after SECONDS] -- COMMAND...
      Runs COMMAND with STDIN_FILE as its input and, every 10 ms, adds up the sizes of the files
      under FOLDER other than _download.zip. Kills it with SIGKILL once that sum reaches BYTES and
      then stays still for 200 ms, or after SECONDS. Prints one JSON line: the peak of the sum,
      the child's peak RSS, the seconds it ran, whether it was killed, and its last output line.
  install_attacks.py left FOLDER
      Prints what is under FOLDER: the total, then each entry at its top with its files' sizes.
  install_attacks.py row LABEL WATCH_JSON FOLDER
      Prints a watcher's line as a table row, with what is left under FOLDER.

Zeros are never held whole in memory: each entry's compressed data is made once from 1 MiB
pieces and written as many times as the archive has entries.
"""
import json
import os
import signal
import struct
import subprocess
import sys
import time
import zlib
import lzma

MIB = 1 << 20
DEFLATE, STORED, XZ = 8, 0, 95


def compressed_zeros(compressor, size):
    zeros = bytes(MIB)
    out = []
    crc = 0
    for _ in range(size // MIB):
        out.append(compressor.compress(zeros))
        crc = zlib.crc32(zeros, crc)
    out.append(compressor.flush())
    return b"".join(out), crc


def zip_archive(path, entries):
    """Writes entries (name, method, data, crc, size) as a ZIP without data descriptors; answers
    the offset of the central directory. Every entry and the archive stay below 4 GiB."""
    central = []
    with open(path + ".part", "wb") as out:
        for name, method, data, crc, size in entries:
            offset = out.tell()
            raw_name = name.encode()
            version = 63 if method == XZ else 20
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0, method, 0, 0x21, crc,
                                  len(data), size, len(raw_name), 0))
            out.write(raw_name)
            out.write(data)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0300 | version,
                                       version, 0, method, 0, 0x21, crc, len(data), size,
                                       len(raw_name), 0, 0, 0, 0, 0o100644 << 16, offset)
                           + raw_name)
        directory = out.tell()
        body = b"".join(central)
        out.write(body)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central),
                              len(body), directory, 0))
    os.replace(path + ".part", path)
    return directory


def lzma2_dictionary_byte(size):
    for code in range(41):
        if (2 | (code & 1)) << (code // 2 + 11) == size:
            return code
    raise ValueError(f"no LZMA2 dictionary code for {size}")


def with_dictionary(stream, size):
    """The .xz stream with its first block header's LZMA2 filter asking for `size` bytes of
    dictionary (its header checksum made again). A decoder sizes its dictionary by this field
    alone, and a larger dictionary than the encoder used decodes the same data."""
    header_start = 12  # after the stream header
    header_size = (stream[header_start] + 1) * 4
    header = bytearray(stream[header_start:header_start + header_size])
    filter_at = header.find(b"\x21\x01", 2)
    if filter_at < 0:
        raise ValueError("no LZMA2 filter in the first block header")
    header[filter_at + 2] = lzma2_dictionary_byte(size)
    header[-4:] = struct.pack("<I", zlib.crc32(bytes(header[:-4])))
    return stream[:header_start] + bytes(header) + stream[header_start + header_size:]


def make_archives(folder):
    os.makedirs(folder, exist_ok=True)
    offsets_path = os.path.join(folder, "offsets.json")
    offsets = json.load(open(offsets_path)) if os.path.exists(offsets_path) else {}

    def want(name):
        return name not in offsets or not os.path.exists(os.path.join(folder, name))

    if want("deflate-bomb.zip"):
        data, crc = compressed_zeros(zlib.compressobj(9, zlib.DEFLATED, -15), 1024 * MIB)
        offsets["deflate-bomb.zip"] = zip_archive(
            os.path.join(folder, "deflate-bomb.zip"),
            [(f"zeros{i}.bin", DEFLATE, data, crc, 1024 * MIB) for i in range(8)])
    if want("xz-bomb.zip") or want("xz-64m.zip"):
        stream, crc = compressed_zeros(lzma.LZMACompressor(format=lzma.FORMAT_XZ, preset=6),
                                       1536 * MIB)
        for name, dictionary in (("xz-bomb.zip", 1536 * MIB), ("xz-64m.zip", 64 * MIB)):
            data = with_dictionary(stream, dictionary)
            offsets[name] = zip_archive(
                os.path.join(folder, name),
                [(f"zeros{i}.bin", XZ, data, crc, 1536 * MIB) for i in range(2)])
    names = ["index.js", "lib/util.js", "README.md"]
    genuine = {name: f"// genuine {name}\n".encode() * 200 for name in names}
    offsets["genuine.zip"] = zip_archive(
        os.path.join(folder, "genuine.zip"),
        [(name, STORED, data, zlib.crc32(data), len(data)) for name, data in genuine.items()])
    duplicates = []
    for copy in range(8):
        for name in names:
            # Random bytes, so that the copies are told apart and nothing compresses them away.
            data = f"// copy {copy} of {name}, not verified\n".encode() + os.urandom(12 * 1024)
            duplicates.append((name, STORED, data, zlib.crc32(data), len(data)))
    offsets["duplicates.zip"] = zip_archive(os.path.join(folder, "duplicates.zip"), duplicates)
    with open(offsets_path, "w") as out:
        json.dump(offsets, out)


def staged_bytes(folder):
    total = 0
    for top, dirs, files in os.walk(folder):
        for name in files:
            if name == "_download.zip":
                continue
            try:
                total += os.lstat(os.path.join(top, name)).st_size
            except OSError:
                pass  # removed while we walked
    return total


def watch(arguments):
    folder, stdin_file = arguments[0], arguments[1]
    split = arguments.index("--")
    options, command = arguments[2:split], arguments[split + 1:]
    kill_at = kill_after = None
    while options:
        if options[0] == "--kill-at":
            kill_at = int(options[1])
        elif options[0] == "--kill-after":
            kill_after = float(options[1])
        else:
            raise SystemExit(f"unknown option {options[0]}")
        options = options[2:]
    started = time.monotonic()
    with open(stdin_file, "rb") as stdin:
        child = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
    os.set_blocking(child.stdout.fileno(), False)
    output = b""
    peak = 0
    killed = False
    still_since = None
    last = -1
    status = rusage = None
    while True:
        chunk = child.stdout.read()
        if chunk:
            output += chunk
        pid, status, rusage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        now = staged_bytes(folder)
        peak = max(peak, now)
        if kill_at is not None and now >= kill_at:
            still_since = still_since if now == last else time.monotonic()
            if time.monotonic() - still_since >= 0.2:
                child.send_signal(signal.SIGKILL)
                killed = True
        if kill_after is not None and time.monotonic() - started >= kill_after:
            child.send_signal(signal.SIGKILL)
            killed = True
        last = now
        time.sleep(0.01)
    output += child.stdout.read() or b""
    lines = [line for line in output.decode(errors="replace").splitlines() if line.strip()]
    print(json.dumps({
        "peak_staged": max(peak, staged_bytes(folder)),
        "peak_rss_kib": rusage.ru_maxrss,
        "seconds": round(time.monotonic() - started, 2),
        "killed": killed,
        "exit": os.waitstatus_to_exitcode(status),
        "result": lines[-1] if lines else "",
    }))


def left(folder):
    """What is under a folder: the total, then each top entry with the sizes of its files."""
    if not os.path.isdir(folder):
        return "nothing (no folder)"
    tops = {}
    for top, dirs, files in os.walk(folder):
        first = os.path.relpath(top, folder).split(os.sep)[0]
        for name in files:
            size = os.lstat(os.path.join(top, name)).st_size
            key = name if first == "." else first + "/"
            tops[key] = tops.get(key, 0) + size
        if first == ".":
            for name in dirs:
                tops.setdefault(name + "/", 0)
    parts = ", ".join(f"{name} {size / MIB:.1f}" for name, size in sorted(tops.items()))
    return f"{sum(tops.values()) / MIB:.1f} MiB: {parts or 'empty'}"


def row(label, watched, folder):
    r = json.loads(watched)
    killed = "  KILLED" if r["killed"] else ""
    print(f"   {label:<32} staged {r['peak_staged'] / MIB:7.1f} MiB  RSS "
          f"{r['peak_rss_kib'] / 1024:6.1f} MiB  {r['seconds']:6.2f} s{killed}")
    print(f"   {'':<32} result {r['result'][:160]}")
    print(f"   {'':<32} left   {left(folder)}")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "archives":
        make_archives(sys.argv[2])
    elif len(sys.argv) >= 5 and sys.argv[1] == "watch":
        watch(sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "left":
        print(left(sys.argv[2]))
    elif len(sys.argv) == 5 and sys.argv[1] == "row":
        row(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
