#!/usr/bin/env bash
# Fuzzes the catalogue's picture decoder (PNG, JPEG, GIF, WebP) with libFuzzer for a bounded
# time, by hand (CI only replays the corpus). Usage: scripts/fuzz-pictures.sh [seconds, default
# 600] [extra libFuzzer flags...]. Needs Debian's clang, and python3 for the large seeds. New
# crashes land in build-fuzz/crashes/: add each (fixed) to tests/fixtures/fuzz/pictures/ so that
# CI replays it from then on. libpng, libjpeg and libwebp are the system's, built without the
# fuzzer's tracing and AddressSanitizer's checks: the decoder checks every buffer it hands them
# against the geometry they report before they write, and a stray write of theirs shows only as
# a crash.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_pictures_fuzz

work="$here/build-fuzz/pictures-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/pictures/* "$work"/

# Seeds of megabytes, as large as a cover may come: the mutator would take long to grow them
# from the small pictures of the corpus. Each is a valid picture header followed by bulk: a PNG
# of 4096 x 4096 (the pixel cap) whose one IDAT is 2 MiB of stored deflate blocks, a GIF of the
# same size whose LZW data is 2 MiB of sub-blocks, and a JPEG with 2 MiB of scan data.
big_seeds() {
  python3 - "$work" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
row = b"\0" + bytes(range(256)) * 64  # one filter byte and 4096 RGBA pixels
raw = row * 128  # 128 rows; the rest of the picture is missing
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4096, 4096, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b"")
open(out + "/big-png", "wb").write(png)
gif = b"GIF89a" + struct.pack("<HH", 4096, 4096) + b"\x87\0\0" + bytes(768)
gif += b"\x2c" + struct.pack("<HHHH", 0, 0, 4096, 4096) + b"\0\x08"
gif += (b"\xff" + bytes(range(255))) * 8200 + b"\0;"
open(out + "/big-gif", "wb").write(gif)
PY
  local small="$here/tests/fixtures/fuzz/pictures/jpeg-baseline"
  # The baseline seed with its scan data repeated up to about 2 MiB before its end marker.
  python3 - "$small" "$work/big-jpeg" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
sos = data.index(b"\xff\xda")
length = (data[sos + 2] << 8) | data[sos + 3]
head, scan = data[:sos + 2 + length], data[sos + 2 + length:-2]
open(sys.argv[2], "wb").write(head + scan * (2 * 1024 * 1024 // len(scan)) + b"\xff\xd9")
PY
}
[ -e "$work/big-png" ] || big_seeds

# Inputs up to 4 MiB, 2 s each: every picture is decoded or refused within about a second, so
# a file that makes a decoder work longer shows as a time-out. Pictures of up to 4096 x 4096
# pixels take 64 MiB as JUCE's image and up to 100 MiB more in a decoder's buffers (libjpeg's
# coefficients, libpng's two rows), no single allocation past 256 MiB; the process limit is
# that plus what AddressSanitizer and the corpus add, with AddressSanitizer's quarantine of
# freed memory kept small so that it does not count as the decoder's.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16 \
  fuzz_run tq_pictures_fuzz "$work" "$here/tests/fuzz/pictures.dict" -timeout=2 -rss_limit_mb=384 -malloc_limit_mb=256
