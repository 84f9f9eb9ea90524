#!/usr/bin/env python3
"""scripts/mutate.py [--inspect PATH] [--out DIR] [--jobs N] [--only TEXT] [FILE...]: damages recordings
at the boundaries of their regions and checks what the readers make of each damaged copy. Not part of
CI. --only keeps the inputs whose name holds TEXT; the figures are given per input and per format.

Inputs: the real files the tests reach (../shared/realdata), the test fixtures (tests/fixtures),
the demo recording and files made from them (a cvx save of each, the .mat fixtures inside ZIP
archives, stored and deflated), a PDS recording, a WinTAX run and a lone WinTAX segment archive
written here, or the FILEs given.

A WinTAX run is several files: its archive is damaged as a whole, and each of its members (the run
header, each segment archive, and each segment's channel table and sample files) is damaged on its
own and put back into the run with sound ZIP checksums, as a writer that wrote it so would.

Damage, at every boundary of the format's regions (header fields, record and block starts and
ends, ZIP headers and directory, cvx blob records, .mat element tags, CSV rows) and at a few
spread points: the file cut there (and one byte either side), one bit flipped, 64 bytes zeroed,
a 32-bit field set to 0xFFFFFFFF; a WinTAX sample file also gets 1 024 bytes more.

Each damaged copy is opened with lumorant-inspect under a 1 GiB address-space limit and a
timeout. Good outcomes: refused with a message; loaded with a warning that the undamaged file did
not have; loaded exactly as the undamaged file; for formats without a checksum, "renamed": loaded
alike but for channel names whose bytes were damaged into other text (counted apart). Faults: a crash or signal, a hang, more than 1 GiB,
a refusal without a message, or a load that differs from the undamaged file without a warning
(for formats without a checksum, sample values may change where sample bytes were damaged: only
channel names and sample counts are compared there, and values of ±1e300 or more that the undamaged
file did not hold count as changed).
"""
import argparse
import io
import json
import math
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


def u64(b, at):
    return struct.unpack_from("<Q", b, at)[0] if at + 8 <= len(b) else None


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


def pds_bounds(b):
    out = {0, 4, 24, 40, 144}
    for k in range(4):
        e = 144 + 32 * k
        out |= {e, e + 4, e + 8, e + 16}
        kind, sub, count, at = u32(b, e), u32(b, e + 4), u64(b, e + 8), u64(b, e + 16)
        if kind != 1 or count is None or at is None or at >= len(b):
            continue
        if sub == 3:
            for i in range(min(count, 64)):
                r = at + 304 * i
                out |= {r, r + 8, r + 176, r + 208, r + 304}
        if sub == 1:
            out.add(at)
            for j in range(min(count, 256)):
                r = at + 16 + 64 * j
                out |= {r, r + 8, r + 12, r + 40, r + 52, r + 64}
                off, n = u32(b, r + 40), u32(b, r + 12)
                if off is not None and n is not None and off < len(b):
                    out |= {off, off + n // 2, off + n, off + 2 * n, off + 4 * n}
    for tag in (b"<PcodeRecord", b"</PcodeRecord>", b'value="', b'dataType="'):
        at = b.find(tag)
        while at >= 0:
            out |= {at, at + len(tag)}
            at = b.find(tag, at + 1)
    return out


def wintax_header_bounds(b):
    out = set()
    for tag in (b"<Lap>", b"</Lap>", b"<Path>", b"<Data>", b"</Data>", b"</Laps>", b"</RunLapHeader>"):
        at = b.find(tag)
        while at >= 0:
            out |= {at, at + len(tag) // 2, at + len(tag)}
            at = b.find(tag, at + 1)
    return out


def wintax_table_bounds(b):
    out = {0, 2, 4, 8}
    count = u16(b, 2) or 0
    for i in range(min(count, 64)):
        e = 8 + 12 * i
        out |= {e, e + 4, e + 8}
        size, at = u32(b, e), u32(b, e + 4)
        if size is not None and at is not None and at < len(b):
            out |= set(range(at, min(at + size, len(b)) + 1, 24)) | {at + 16}
    return out


def sar_bounds(b):
    return {8, 16, len(b) - 8} | {8 * (len(b) // 16)}


def seu_bounds(b):
    return {0, 4, 8, 12}


BOUNDS = {".cvx": cvx_bounds, ".zip": zip_bounds, ".ztx": zip_bounds, ".ld": ld_bounds, ".mat": mat_bounds,
          ".pds": pds_bounds, ".xml": wintax_header_bounds, ".t04": wintax_table_bounds, ".sar": sar_bounds,
          ".seu": seu_bounds}


def bounds_for(path, b):
    ext = path.suffix.lower()
    if ext == ".csv":
        return sorted(x for x in csv_bounds(b) if 0 < x < len(b))
    found = BOUNDS[ext](b) if ext in BOUNDS else set()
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
    if path.suffix.lower() == ".sar":
        for fill in (0x00, 0x7F):
            yield f"1024 bytes of {fill:#04x} appended", b + bytes([fill]) * 1024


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


IMPLAUSIBLE = 1e300


def extreme(doc):
    return [c["name"] for c in doc["channels"]
            if any(v is not None and abs(v) >= IMPLAUSIBLE for v in (c.get("min"), c.get("max")))]


def judge(values, original, outcome):
    """values: whether sample values are covered by a checksum and compared."""
    kind, detail, peak = outcome
    if kind == "fault":
        return "fault", detail
    if peak > MEMORY_LIMIT:
        return "fault", f"peak {peak >> 20} MiB"
    if kind == "refused":
        return "refused", detail
    if detail["warnings"] != original["warnings"]:
        return "warned", "; ".join(detail["warnings"])[:200]
    if shape(detail, values) != shape(original, values):
        # Without a checksum, a name whose bytes were damaged into other readable text is a name
        # like any other: no reader can tell. Counted apart, never taken as unchanged.
        if not values and [c["count"] for c in detail["channels"]] == [c["count"] for c in original["channels"]]:
            renamed = [c["name"] for c, o in zip(detail["channels"], original["channels"]) if c["name"] != o["name"]]
            return "renamed", "; ".join(renamed)[:200]
        return "fault", "silently changed"
    if not values and extreme(detail) != extreme(original):
        return "fault", "silently changed: values of 1e300 or more in " + ", ".join(extreme(detail))
    return "same", ""


# ---- inputs written here ----

def zip_of(members):
    """members: (name, bytes, deflated) in order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, deflated in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 6, 2, 13, 45, 10))
            info.compress_type = zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED
            z.writestr(info, data)
    return buf.getvalue()


def make_pds():
    """Four channels (Int16, UInt16, Single, Int32 at 50, 20, 10 and 25 Hz) in one-second blocks
    over three seconds, two of them calibrated, laid out as the tests' fixtures are."""
    specs = [("Speed", "km/h", 2, 50, 0.01), ("Rpm", "rpm", 3, 20, None), ("Throttle", "%", 6, 10, None),
             ("Brake", "bar", 4, 25, 0.001)]
    size = {2: 2, 3: 2, 4: 4, 6: 4}
    fmt = {2: "<h", 3: "<H", 4: "<i", 6: "<f"}
    seconds = 3
    names_at = 144 + 32 * 256
    index_at = names_at + 304 * len(specs)
    blocks = seconds * len(specs)
    b = bytearray(index_at + 16 + 64 * blocks)
    struct.pack_into("<I", b, 0, 1)
    struct.pack_into("<8H", b, 24, 2024, 6, 0, 2, 13, 45, 10, 500)
    struct.pack_into("<IIQQ", b, 144, 1, 3, len(specs), names_at)
    struct.pack_into("<IIQQ", b, 176, 1, 1, blocks, index_at)
    for c, (name, unit, typ, _, scale) in enumerate(specs):
        at = names_at + 304 * c
        b[at + 8:at + 8 + 2 * len(name)] = name.encode("utf-16-le")
        b[at + 176:at + 176 + 2 * len(unit)] = unit.encode("utf-16-le")
        b[at + 208] = typ
        if scale is not None:
            b += (f'<PcodeRecord name="{name}"><mathNode xsi:type="BinaryNode" mathOperator="mult">'
                  f'<a xsi:type="ChannelNode"/><b xsi:type="ConstNode" value="{scale}"/></mathNode>'
                  f'</PcodeRecord>').encode()
    j = 0
    for sec in range(seconds):
        for c, (_, _, typ, rate, _) in enumerate(specs):
            rec = index_at + 16 + 64 * j
            struct.pack_into("<QII", b, rec, sec * 10_000_000, 10_000_000 // rate, rate)
            struct.pack_into("<I", b, rec + 40, len(b))
            struct.pack_into("<I", b, rec + 52, c)
            for k in range(rate):
                v = 1000 * math.sin((sec * rate + k) * 0.05 * (c + 1)) + 2000
                b += struct.pack(fmt[typ], v if typ == 6 else int(v))
            j += 1
    return bytes(b)


def sar(values):
    return b"".join(struct.pack("<d", v) for v in values)


def wintax_table(names):
    records = b"".join(n.encode()[:16].ljust(24, b"\0") for n in names)
    head, other = 8 + 12 * 2, 6
    out = bytearray(head + other) + records
    struct.pack_into(">HI", out, 2, 2, len(out))
    struct.pack_into(">IIH", out, 8, other, head, 1)
    struct.pack_into(">IIH", out, 20, len(records), head + other, 4)
    return bytes(out)


def wintax_segment(channels):
    """Members of a segment archive: the channel table, then one sample file per distinct name."""
    members = [("dltable.t04", wintax_table([n for n, _ in channels]))]
    seen = set()
    for name, values in channels:
        if name not in seen:
            seen.add(name)
            members.append((name + ".sar", sar(values)))
    return members


def ramp(n, first):
    return [first + 0.5 * i for i in range(n)]


class WintaxRun:
    """Three 2 s segments at 20 frames/s; the second holds Speed twice (read as "Speed (2)")."""

    def __init__(self):
        laps = []
        for i in (1, 2, 3):
            laps.append(f"    <Lap>\n      <Path>Lap_{i}\\cableData.ztx</Path>\n      <Properties>\n"
                        + "".join(f"        <Property><Name>{k}</Name><Data>{v}</Data></Property>\n"
                                  for k, v in (("CronoTime", 2), ("AbsFreeCountStart", 40 * (i - 1)),
                                               ("AbsFreeCountEnd", 40 * i - 1), ("Abs", i)))
                        + "      </Properties>\n    </Lap>\n")
        self.header = ('<?xml version="1.0" encoding="utf-8"?>\n<RunLapHeader>\n  <Laps>\n' + "".join(laps)
                       + "  </Laps>\n</RunLapHeader>\n").encode()
        self.segments = {
            "Lap_1": wintax_segment([("Speed", ramp(20, 10)), ("Rpm", ramp(100, 3000))]),
            "Lap_2": wintax_segment([("Speed", ramp(20, 20)), ("Speed", ramp(20, 20)), ("Rpm", ramp(100, 3100))]),
            "Lap_3": wintax_segment([("Speed", ramp(20, 30)), ("Rpm", ramp(100, 3200)), ("Gear", ramp(20, 1))]),
        }

    def segment_archive(self, folder, replace=None):
        return zip_of([(n, replace[1] if replace and replace[0] == n else d, True) for n, d in self.segments[folder]])

    def build(self, header=None, archives=None):
        archives = archives or {}
        members = [("RunLapHeader.xml", self.header if header is None else header, True)]
        for folder in self.segments:
            members.append((folder + "/cableData.ztx", archives.get(folder) or self.segment_archive(folder), False))
        return zip_of(members)


def lone_segment():
    """A segment archive opened on its own: 41 samples of 20 Hz over the 2.05 s of 40 frames."""
    members = [("index.seu", struct.pack("<III", 0, 1000, 1040))] + wintax_segment(
        [("Speed", ramp(41, 5)), ("Rpm", ramp(41, 900))])
    return members


class Subject:
    """One original and its damaged copies, all written with `suffix`."""

    def __init__(self, name, suffix, original, cases, values):
        self.name, self.suffix, self.original, self.cases, self.values = name, suffix, original, cases, values


def file_subject(path):
    b = path.read_bytes()
    return Subject(path.name, path.suffix, b, mutations(path, b), path.suffix.lower() in CHECKSUMMED)


def member_cases(member, data, rebuild):
    for what, damaged in mutations(Path(member), data):
        yield f"{member}: {what}", rebuild(damaged)


def wintax_subjects():
    run = WintaxRun()
    whole = run.build()
    subjects = [Subject("wintax_run.zip", ".zip", whole, mutations(Path("run.zip"), whole), True),
                Subject("wintax_run.zip: RunLapHeader.xml", ".zip", whole,
                        member_cases("RunLapHeader.xml", run.header, lambda d: run.build(header=d)), False)]
    for folder in run.segments:
        ztx = run.segment_archive(folder)
        subjects.append(Subject(f"wintax_run.zip: {folder}/cableData.ztx", ".zip", whole,
                                member_cases(f"{folder}/cableData.ztx", ztx,
                                             lambda d, f=folder: run.build(archives={f: d})), True))
        for name, data in run.segments[folder]:
            subjects.append(Subject(f"wintax_run.zip: {folder}/{name}", ".zip", whole,
                                    member_cases(f"{folder}/{name}", data,
                                                 lambda d, f=folder, n=name: run.build(
                                                     archives={f: run.segment_archive(f, (n, d))})), False))
    members = lone_segment()
    ztx = zip_of([(n, d, True) for n, d in members])
    subjects.append(Subject("segment.ztx", ".ztx", ztx, mutations(Path("segment.ztx"), ztx), True))
    for name, data in members:
        subjects.append(Subject(f"segment.ztx: {name}", ".ztx", ztx,
                                member_cases(name, data, lambda d, n=name: zip_of(
                                    [(m, d if m == n else x, True) for m, x in members])), False))
    return subjects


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
    pds = work / "written.pds"
    pds.write_bytes(make_pds())
    made.append(pds)
    return [file_subject(f) for f in files + made] + wintax_subjects()


FORMATS = {".ld": "ld", ".mat": "mat", ".csv": "csv", ".cvx": "cvx", ".pds": "pds", ".ztx": "wintax"}


def format_of(subject):
    if subject.name.startswith("wintax_run.zip"):
        return "wintax"
    if subject.suffix.lower() == ".zip":
        return "zip"
    return FORMATS.get(subject.suffix.lower(), subject.suffix.lower())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--inspect", default=str(ROOT / "build" / "release" / "lumorant-inspect"))
    ap.add_argument("--out", help="keep the damaged copies of the faults here")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", help="only the inputs whose name contains this text")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    if not Path(args.inspect).exists():
        sys.exit(f"no {args.inspect}: build lumorant-inspect first (cmake --build build/release --target lumorant-inspect)")
    work = Path(tempfile.mkdtemp(prefix="lumorant-mutate-"))
    try:
        subjects = [file_subject(Path(f)) for f in args.files] or default_inputs(args.inspect, work)
        if args.only:
            subjects = [s for s in subjects if args.only in s.name]
        totals = {}
        by_format = {}
        faults = []
        peak_all = 0
        for n, subject in enumerate(subjects):
            # Every copy under the same name, each in a folder of its own: readers name the file in
            # their warnings.
            base = work / f"o{n}" / ("input" + subject.suffix)
            base.parent.mkdir()
            base.write_bytes(subject.original)
            original = inspect(args.inspect, base)
            if original[0] != "loaded":
                print(f"{subject.name}: the undamaged file does not load ({original[1]}); skipped")
                continue
            cases = list(subject.cases)
            counts = {}

            def run(item):
                i, (what, data) = item
                p = work / f"m{n}_{i}" / ("input" + subject.suffix)
                p.parent.mkdir()
                p.write_bytes(data)
                out = inspect(args.inspect, p)
                verdict = judge(subject.values, original[1], out)
                if verdict[0] == "fault" and args.out:
                    Path(args.out).mkdir(parents=True, exist_ok=True)
                    shutil.copy(p, Path(args.out) / f"{n}_{i}{subject.suffix}")
                p.unlink()
                p.parent.rmdir()
                return what, verdict, out[2], i

            with ThreadPoolExecutor(args.jobs) as pool:
                for what, (kind, detail), peak, i in pool.map(run, enumerate(cases)):
                    counts[kind] = counts.get(kind, 0) + 1
                    peak_all = max(peak_all, peak)
                    if kind == "fault":
                        kept = f" (kept as {n}_{i}{subject.suffix})" if args.out else ""
                        faults.append(f"{subject.name}: {what}: {detail}{kept}")
            fmt_counts = by_format.setdefault(format_of(subject), {})
            for k, v in counts.items():
                totals[k] = totals.get(k, 0) + v
                fmt_counts[k] = fmt_counts.get(k, 0) + v
            print(f"{subject.name}: {len(cases)} damaged copies: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())),
                  flush=True)
        for f, c in sorted(by_format.items()):
            print(f"format {f}: {sum(c.values())} damaged copies: " + ", ".join(f"{k} {v}" for k, v in sorted(c.items())))
        print("total: " + ", ".join(f"{k} {v}" for k, v in sorted(totals.items())) + f"; peak memory {peak_all >> 20} MiB")
        for f in faults:
            print("FAULT " + f)
        return 1 if faults else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
