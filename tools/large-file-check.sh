#!/usr/bin/env bash
# Bounded memory on a large recorded file: writes a PicoQuant PTU file of
# HydraHarp v2 T3 records of at least SIZE_GB gigabytes (default 1) into a
# scratch folder, then runs `fcs-host convert` and `fcs-host acquire` on it
# and reports each one's wall time and peak resident memory (GNU time);
# acquire once more with a trace bin of 1 s, which leaves out the trace, and
# once with lags to 10 s.
#   tools/large-file-check.sh [SIZE_GB] [SCRATCH]
# The file is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
size_gb=${1:-1}
scratch=${2:-/tmp}
host=build/bin/fcs-host
[ -x "$host" ] || { echo "build first: make build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 1; }
folder=$(mktemp -d "$scratch/fcs-large.XXXXXX")
trap 'rm -rf "$folder"' EXIT
ptu="$folder/large.ptu"

# The file: records of two channels at about 100 kHz, 80 MHz sync, with the
# counted overflows that the gaps need, written in blocks by Python.
/usr/bin/python3 - "$ptu" "$size_gb" <<'PY'
import random, struct, sys
path, size_gb = sys.argv[1], float(sys.argv[2])
records = int(size_gb * 2**30) // 4 + 1
def tag(ident, typ, value):
    return ident.encode().ljust(32, b"\0") + struct.pack("<iIq", -1, typ, value)
def ftag(ident, value):
    return ident.encode().ljust(32, b"\0") + struct.pack("<iId", -1, 0x20000008, value)
header = b"PQTTTR\0\0" + b"1.0.00\0\0"
header += tag("TTResultFormat_TTTRRecType", 0x10000008, 0x01010304)
header += tag("TTResult_NumberOfRecords", 0x10000008, records)
header += ftag("MeasDesc_GlobalResolution", 12.5e-9) + ftag("MeasDesc_Resolution", 4e-12)
header += tag("Header_End", 0xFFFF0008, 0)
rng = random.Random(1)
# A block of records repeated: photons 800 syncs apart on average, the
# periods of 1024 syncs between them counted by one overflow record.
# The block ends with an overflow, so that each repeat starts a period of its own.
block, sync = [], 0
while len(block) < 1 << 16:
    sync += int(rng.expovariate(1 / 800.0))
    if sync >= 1024:
        block.append(1 << 31 | 63 << 25 | (sync >> 10))
        sync &= 1023
    block.append((rng.randrange(2)) << 25 | rng.randrange(4096) << 10 | sync)
block.append(1 << 31 | 63 << 25 | 1)
chunk = struct.pack("<%dI" % len(block), *block)
with open(path, "wb") as f:
    f.write(header)
    left = records
    while left > 0:
        n = min(left, len(block))
        f.write(chunk[: 4 * n])
        left -= n
PY
echo "file: $(du -h "$ptu" | cut -f1) ($(stat -c %s "$ptu") bytes)"

measure() {
  local what=$1; shift
  /usr/bin/time -f "$what: %e s wall, peak RSS %M KiB" "$@" >"$folder/$what.out" 2>"$folder/$what.err" || {
    cat "$folder/$what.err" >&2; exit 1; }
  tail -1 "$folder/$what.err"
}
measure convert "$host" convert "$ptu" "$folder/large.ipt"
echo "  $(grep 'inter-photon times' "$folder/convert.out" | head -1)"
rm -f "$folder/large.ipt"
measure acquire "$host" acquire "$ptu" --no-figure --out "$folder/acquired" --max-lag 1ms
echo "  $(grep -m1 'photon records kept' "$folder/acquire.out")"
echo "  $(grep -m1 'closed bins' "$folder/acquire.out")"
# The time trace is the one thing held that grows with the measurement's
# length (7 bytes or so per bin); with a bin of 1 s it is a few kB.
measure acquire-1s-trace "$host" acquire "$ptu" --no-figure --out "$folder/acquired-1s" --max-lag 1ms --trace-bin 1s
# Lags to 10 s: the pair counter holds the photons within the largest lag
# (8 bytes each) for the binned curves; Dromilt's lags stop at 1 ms.
measure acquire-10s-lag "$host" acquire "$ptu" --no-figure --out "$folder/acquired-10s" --max-lag 10s --linear-lag 1ms --trace-bin 1s
