#!/usr/bin/env python3
"""scripts/mutate.py [--inspect PATH] [--out DIR] [--jobs N] [FILE...]: damages recordings at the
boundaries of their regions and checks what the readers make of each damaged copy. Not part of CI.

Inputs: the real files the tests reach (../shared/realdata), the test fixtures (tests/fixtures),
the demo recording and files made from them (a cvx save of each, the .mat fixtures inside ZIP
archives, stored and deflated), or the FILEs given.

Damage, at every boundary of the format's regions (header fields, record and block starts and
ends, ZIP headers and directory, cvx blob records, .mat element tags, CSV rows) and at a few
spread points: the file cut there (and one byte either side), one bit flipped, 64 bytes zeroed,
a 32-bit field set to 0xFFFFFFFF.

Each damaged copy is opened with lumorant-inspect under a 1 GiB address-space limit and a
timeout. Good outcomes: refused with a message; loaded with a warning that the undamaged file did
not have; loaded exactly as the undamaged file. Faults: a crash or signal, a hang, more than 1 GiB,
a refusal without a message, or a load that differs from the undamaged file without a warning
(for formats without a checksum, sample values may change where sample bytes were damaged: only
channel names and sample counts are compared there).
"""
import argparse
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MEMORY_LIMIT = 1 << 30
TIMEOUT_S = 60


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0] if at + 4 <= len(b) else None


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0] if at + 2 <= len(b) else None


# ---- region boundaries, per format ----

def cvx_bounds(b):
    out = {0, 4, 8, 12, 16}
    m = u32(b, 8)
    if m is None:
        return out
    pos = 16 + m
    out |= {pos, pos + 4}
    pos += 4
    while pos + 8 <= len(b):
        z = u32(b, pos)
        out |= {pos, pos + 4, pos + 8, pos + 8 + z // 2, pos + 8 + z - 4}
        pos += 8 + z
        out.add(pos)
    return out


def zip_bounds(b):
    out = set()
    end = b.rfind(b"PK\x05\x06")
    if end < 0:
        return out
    out |= {end, end + 10, end + 16}
    count, dir_at = u16(b, end + 10), u32(b, end + 16)
    pos = dir_at
    for _ in range(count or 0):
        if u32(b, pos) != 0x02014B50:
            break
        out |= {pos, pos + 16, pos + 20, pos + 24, pos + 42}
        comp, local = u32(b, pos + 20), u32(b, pos + 42)
        n, x, c = u16(b, pos + 28), u16(b, pos + 30), u16(b, pos + 32)
        if u32(b, local) == 0x04034B50:
            data = local + 30 + u16(b, local + 26) + u16(b, local + 28)
            out |= {local, data, data + comp // 2, data + comp}
        pos += 46 + n + x + c
    return out


def ld_bounds(b):
    out = {0, 8, 12, 86}
    first, data = u32(b, 8), u32(b, 12)
    if first is None:
        return out
    out |= {first, data}
    r, seen = first, 0
    while r and r + 0x68 <= len(b) and seen < 1000:
        out |= {r, r + 4, r + 8, r + 12, r + 20, r + 0x68}
        off, count, size = u32(b, r + 8), u32(b, r + 12), u16(b, r + 20)
        out |= {off, off + (count * size) // 2, off + count * size}
        nxt = u32(b, r + 4)
        if not nxt or nxt <= r:
            break
        r, seen = nxt, seen + 1
    return out


def mat_bounds(b):
    out = {0, 126, 128}
    pos = 128
    while pos + 8 <= len(b):
        n = u32(b, pos + 4)
        out |= {pos, pos + 4, pos + 8, pos + 8 + n // 2}
        typ = u32(b, pos)
        gap = n if typ == 15 else (n + 7) & ~7
        pos += 8 + gap
        out.add(pos)
    return out


def csv_bounds(b):
    # Cuts inside rows only: a file cut exactly at a line end looks complete to any reader.
    out = set()
    starts = [0] + [i + 1 for i, c in enumerate(b) if c == 0x0A]
    picks = starts[:4] + starts[len(starts) // 2: len(starts) // 2 + 2] + starts[-3:]
    for s in picks:
        comma = b.find(b",", s)
        if 0 <= comma < len(b):
            out |= {comma + 1, comma + 3}
    return out


def bounds_for(path, b):
    ext = path.suffix.lower()
    if ext == ".cvx":
        found = cvx_bounds(b)
    elif ext in (".zip", ".ztx"):
        found = zip_bounds(b)
    elif ext == ".ld":
        found = ld_bounds(b)
    elif ext == ".mat":
        found = mat_bounds(b)
    elif ext == ".csv":
        return sorted(x for x in csv_bounds(b) if 0 < x < len(b))
    else:
        found = set()
    found |= {len(b) * k // 16 for k in range(16)}
    found.add(len(b))
    return sorted(x for x in found if 0 <= x <= len(b))


CHECKSUMMED = {".cvx", ".zip", ".ztx"}


def mutations(path, b):
    seen = set()
    for at in bounds_for(path, b):
        for cut in (at - 1, at, at + 1):
            if 0 < cut < len(b) and ("cut", cut) not in seen:
                seen.add(("cut", cut))
                yield f"cut at {cut}", b[:cut]
        if path.suffix.lower() == ".csv":
            continue
        if at < len(b):
            for bit in (0, 7):
                f = bytearray(b)
                f[at] ^= 1 << bit
                yield f"bit {bit} of byte {at}", bytes(f)
            f = bytearray(b)
            f[at:at + 64] = bytes(min(64, len(b) - at))
            yield f"64 zeros at {at}", bytes(f)
        if at + 4 <= len(b):
            f = bytearray(b)
            f[at:at + 4] = b"\xff\xff\xff\xff"
            yield f"0xFFFFFFFF at {at}", bytes(f)


# ---- running the reader ----

def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def inspect(tool, path):
    """(kind, detail, peak bytes): kind is loaded, refused or fault."""
    try:
        p = subprocess.run(["/usr/bin/time", "-f", "%M", tool, str(path), "--lang", "en"], capture_output=True,
                           timeout=TIMEOUT_S, preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return "fault", "hang", 0
    peak = 0
    err = p.stderr.decode(errors="replace").splitlines()
    # /usr/bin/time writes its figure last; what the tool wrote comes before it.
    if err and err[-1].strip().isdigit():
        peak = int(err.pop().strip()) * 1024
    if p.returncode < 0 or p.returncode > 1 or b"signal" in p.stderr[-200:]:
        return "fault", f"exit {p.returncode}: {p.stderr.decode(errors='replace')[-300:]}", peak
    # A recording that cannot be opened is told on stderr, with exit 1 and nothing on stdout.
    if p.returncode == 1 and not p.stdout.strip():
        message = "\n".join(x for x in err if not x.startswith("Command exited with")).strip()
        return ("refused", message, peak) if message else ("fault", "refused without a message", peak)
    try:
        doc = json.loads(p.stdout)
    except ValueError:
        return "fault", "no JSON: " + p.stdout.decode(errors="replace")[:200], peak
    if "error" in doc:
        if p.returncode != 1 or not doc["error"]:
            return "fault", "refused without a message", peak
        return "refused", doc["error"], peak
    return "loaded", doc, peak


def shape(doc, values):
    keys = ("name", "count") + (("min", "max", "mean", "nan_count") if values else ())
    return [tuple(c.get(k) for k in keys) for c in doc["channels"]], doc["time"]["length"]


def judge(path, original, outcome):
    kind, detail, peak = outcome
    if kind == "fault":
        return "fault", detail
    if peak > MEMORY_LIMIT:
        return "fault", f"peak {peak >> 20} MiB"
    if kind == "refused":
        return "refused", detail
    if detail["warnings"] != original["warnings"]:
        return "warned", "; ".join(detail["warnings"])[:200]
    values = path.suffix.lower() in CHECKSUMMED
    if shape(detail, values) == shape(original, values):
        return "same", ""
    return "fault", "silently changed"


# ---- inputs ----

def default_inputs(tool, work):
    files = []
    real = ROOT.parent / "shared" / "realdata"
    files += sorted(real.glob("motec/*.ld"))
    files += sorted((ROOT / "tests" / "fixtures" / "mat").glob("*.mat"))
    for demo in (ROOT / "build" / "release" / "demo.csv", ROOT / "build" / "test" / "demo.csv"):
        if demo.exists():
            small = work / "demo_head.csv"
            lines = demo.read_bytes().split(b"\n")
            small.write_bytes(b"\n".join(lines[:400]) + b"\n")
            files.append(small)
            break
    made = []
    for f in list(files):
        if f.suffix.lower() in (".ld", ".csv"):
            out = work / (f.stem + ".cvx")
            subprocess.run([tool, str(f), "--save-cvx", str(out)], capture_output=True)
            if out.exists():
                made.append(out)
        if f.suffix.lower() == ".mat":
            for method, tag in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflated")):
                out = work / f"{f.stem}_{tag}.zip"
                with zipfile.ZipFile(out, "w", method) as z:
                    z.write(f, f.name)
                made.append(out)
    return files + made


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--inspect", default=str(ROOT / "build" / "release" / "tools" / "lumorant-inspect"))
    ap.add_argument("--out", help="keep the damaged copies of the faults here")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    if not Path(args.inspect).exists():
        sys.exit(f"no {args.inspect}: build lumorant-inspect first (cmake --build build/release --target lumorant-inspect)")
    work = Path(tempfile.mkdtemp(prefix="lumorant-mutate-"))
    try:
        inputs = [Path(f) for f in args.files] or default_inputs(args.inspect, work)
        totals = {}
        faults = []
        peak_all = 0
        for src in inputs:
            original = inspect(args.inspect, src)
            if original[0] != "loaded":
                print(f"{src}: the undamaged file does not load ({original[1]}); skipped")
                continue
            b = src.read_bytes()
            cases = list(mutations(src, b))
            counts = {}

            def run(item):
                i, (what, data) = item
                p = work / f"m{os.getpid()}_{i}{src.suffix}"
                p.write_bytes(data)
                out = inspect(args.inspect, p)
                verdict = judge(src, original[1], out)
                if verdict[0] == "fault" and args.out:
                    Path(args.out).mkdir(parents=True, exist_ok=True)
                    shutil.copy(p, Path(args.out) / f"{src.stem}_{i}{src.suffix}")
                p.unlink()
                return what, verdict, out[2]

            with ThreadPoolExecutor(args.jobs) as pool:
                for what, (kind, detail), peak in pool.map(run, enumerate(cases)):
                    counts[kind] = counts.get(kind, 0) + 1
                    peak_all = max(peak_all, peak)
                    if kind == "fault":
                        faults.append(f"{src.name}: {what}: {detail}")
            for k, v in counts.items():
                totals[k] = totals.get(k, 0) + v
            print(f"{src.name}: {len(cases)} damaged copies: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        print("total: " + ", ".join(f"{k} {v}" for k, v in sorted(totals.items())) + f"; peak memory {peak_all >> 20} MiB")
        for f in faults:
            print("FAULT " + f)
        return 1 if faults else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
