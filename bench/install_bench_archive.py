#!/usr/bin/env python3
"""Writes a module archive for the install benchmark.

usage: install_bench_archive.py OUTPUT.zip SIZE_MB [stored]

About 2,000 small text files (1 to 8 KiB) plus a few large files; half of the large content
compresses well (text, to about a fifth), half does not (random bytes). All entries are
Deflate-compressed, as module archives are, unless "stored" asks for the same files stored as
they are. The Deflate archive comes out at roughly SIZE_MB megabytes.
"""
import os
import random
import sys
import zipfile

WORDS = ("module launcher progress archive digest token version folder entry stream "
         "install update session service request chunk buffer header status value "
         "모듈 설치 업데이트 진행 서비스 버전 폴더").split()


def text_block(rng, size):
    words = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        words.append(word)
        length += len(word.encode()) + 1
        if rng.random() < 0.08:
            words.append(str(rng.randrange(1_000_000)) + "\n")
    return (" ".join(words)).encode()[:size]


def main():
    output, size_mb = sys.argv[1], float(sys.argv[2])
    method = zipfile.ZIP_STORED if sys.argv[3:] == ["stored"] else zipfile.ZIP_DEFLATED
    rng = random.Random(20240101)
    base_text = text_block(rng, 4 << 20)
    # The small files take about 2 MB of the archive; the rest holds as much random data as text,
    # and the text shrinks to about a fifth.
    target = int(size_mb * (1 << 20))
    small_files = 2000
    random_bytes = text_bytes = int(max(target - (2 << 20), 1 << 20) / 1.19)
    with zipfile.ZipFile(output, "w", compression=method, compresslevel=6) as archive:
        archive.writestr("index.js", "console.log('benchmark module');\n")
        for i in range(small_files):
            start = rng.randrange(len(base_text) - 16384)
            size = rng.randrange(1024, 8192)
            archive.writestr(f"lib/part{i // 100:02d}/file{i:04d}.txt", base_text[start:start + size])
        for i, share in enumerate((0.5, 0.3, 0.2)):
            name = f"assets/blob{i}.bin"
            with archive.open(name, "w", force_zip64=True) as out:
                left = int(random_bytes * share)
                while left > 0:
                    piece = min(left, 1 << 20)
                    out.write(os.urandom(piece))
                    left -= piece
        for i, share in enumerate((0.6, 0.4)):
            name = f"data/corpus{i}.txt"
            with archive.open(name, "w", force_zip64=True) as out:
                left = int(text_bytes * share)
                while left > 0:
                    piece = min(left, len(base_text))
                    offset = rng.randrange(len(base_text) - piece + 1)
                    out.write(base_text[offset:offset + piece])
                    left -= piece


if __name__ == "__main__":
    main()
