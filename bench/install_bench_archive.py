#!/usr/bin/env python3
"""Writes a module archive for the install benchmark.

usage: install_bench_archive.py OUTPUT.zip SIZE_MB [stored] [--older]
       install_bench_archive.py OUTPUT.zip --tree FILES [--older] [--tiny]

The first form: about 2,000 small text files (1 to 8 KiB) plus a few large files; half of the
large content compresses well (text, to about a fifth), half does not (random bytes). All entries
are Deflate-compressed, as module archives are, unless "stored" asks for the same files stored as
they are. The Deflate archive comes out at roughly SIZE_MB megabytes.

The second form: a tree like a node_modules folder, FILES files in all (index.js and FILES - 1
small source files, most under 4 KiB, a few up to 64 KiB, 10 to 30 to a folder, folders two to
four deep), Deflate-compressed; 20,001 files come to about 18 MB, 85 MB unpacked.

"--tiny" makes every file of the tree 16 to 256 bytes long, for archives of many entries whose
content does not matter. "--older" writes the same names with every second file's content changed, as the version before.
"""
import os
import random
import sys
import zipfile

WORDS = ("module launcher progress archive digest token version folder entry stream "
         "install update session service request chunk buffer header status value "
         "모듈 설치 업데이트 진행 서비스 버전 폴더").split()

SOURCE_WORDS = ("const let function return export import from require module exports value "
                "index data result request response await async this null undefined true "
                "false new Promise => ( ) { } ; , . = === !== if else for of in throw catch "
                "try class extends super static get set typeof instanceof").split()


def text_block(rng, size, words=WORDS):
    out = []
    length = 0
    while length < size:
        word = rng.choice(words)
        out.append(word)
        length += len(word.encode()) + 1
        if rng.random() < 0.08:
            out.append(str(rng.randrange(1_000_000)) + "\n")
    return (" ".join(out)).encode()[:size]


def write_big(output, size_mb, method, older):
    rng = random.Random(20240101)
    changed = random.Random(7)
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
            if older and i % 2 == 0:
                start = changed.randrange(len(base_text) - 16384)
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


def tree_names(rng, count):
    """Paths like node_modules/<package>/lib/<folder>/<file>.js, 10 to 30 files to a folder."""
    names = []
    package = 0
    while len(names) < count:
        folders = [f"node_modules/pkg-{package:04d}"]
        folders += [f"{folders[0]}/{sub}" for sub in ("lib", "dist", "src/util")[:rng.randrange(1, 4)]]
        for folder in folders:
            for i in range(rng.randrange(10, 31)):
                names.append(f"{folder}/{'file' if i else 'index'}{i:02d}.js")
        package += 1
    return names[:count]


def source_lines(rng, count):
    lines = []
    for _ in range(count):
        line = text_block(rng, rng.randrange(12, 90), SOURCE_WORDS).decode(errors="ignore")
        lines.append(("  " * rng.randrange(0, 4) + line + "\n").encode())
    return lines


def source_file(rng, lines, size):
    """Source text of `size` bytes: lines from a few dozen of the pool, as code repeats itself."""
    own = [rng.choice(lines) for _ in range(rng.randrange(24, 64))]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(own)
    return bytes(out[:size])


def write_tree(output, files, older, tiny):
    rng = random.Random(20240202)
    lines = source_lines(rng, 20_000)
    changed = random.Random(7)
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        archive.writestr("index.js", "console.log('benchmark module');\n")
        for i, name in enumerate(tree_names(rng, files - 1)):
            # Most files are small; one in fifty is large.
            size = rng.randrange(40_000, 65_536) if rng.random() < 0.02 else int(rng.paretovariate(1.5) * 1200)
            size = rng.randrange(16, 257) if tiny else min(size, 65_536)
            content = source_file(rng, lines, size)
            if older and i % 2 == 0:
                content = source_file(changed, lines, size)
            archive.writestr(name, content)


def main():
    output, options = sys.argv[1], sys.argv[2:]
    older = "--older" in options
    if options[0] == "--tree":
        write_tree(output, int(options[1]), older, "--tiny" in options)
        return
    method = zipfile.ZIP_STORED if "stored" in options else zipfile.ZIP_DEFLATED
    write_big(output, float(options[0]), method, older)


if __name__ == "__main__":
    main()
