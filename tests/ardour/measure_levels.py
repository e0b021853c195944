#!/usr/bin/env python3
"""Measures how far an automated export's level drops at a split point, against a reference.

    measure_levels.py EXPORT.wav --reference REFERENCE.wav --split S --length L
                      [--expect-drop 24] [--tolerance 1.5]

The level of each part is the RMS over all channels, in dBFS (a full-scale sine reads
-3 dBFS). The parts are measured away from their edges: the first from 0.5 s, after the
plug-in's fade-in and the tone's start, to 0.2 s before the split; the second from 0.3 s
after the split, once the host's ramp and the plug-in's gain smoothing have settled, to
0.2 s before the end.

The default program's layers beat against each other, so its level moves by a few dB
over a second and the two parts differ by about 2 dB even with no automation. REFERENCE
is the same session exported with the automation off; the plug-in renders it the same way
to a hundredth of a dB, so the automated drop minus the reference's is what the
automation did. Both are printed; only the corrected drop is checked.

Exits 1 when the first part is silent or the corrected drop is off by more than the
tolerance.
"""

import argparse
import array
import math
import sys
import wave

SILENT_DBFS = -60.0


def read_frames(path):
    with wave.open(path, "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(w.getnframes())
    if width == 2:
        samples = array.array("h", raw)
    elif width == 4:
        samples = array.array("i", raw)
    elif width == 3:
        samples = array.array("i", (int.from_bytes(raw[i:i + 3], "little", signed=True) << 8
                                    for i in range(0, len(raw), 3)))
        width = 4
    else:
        raise SystemExit(f"levels: {path}: {8 * width}-bit samples are not read here")
    if sys.byteorder == "big":
        samples.byteswap()
    return samples, channels, rate, float(1 << (8 * width - 1))


def level_dbfs(samples, channels, rate, full_scale, start_s, end_s):
    first, last = int(start_s * rate) * channels, int(end_s * rate) * channels
    window = samples[first:last]
    if not window:
        raise SystemExit(f"levels: the export ends before {end_s} s")
    power = sum(float(x) * x for x in window) / len(window) / (full_scale * full_scale)
    return 10.0 * math.log10(power) if power > 0 else -math.inf


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("wav")
    ap.add_argument("--reference", required=True, help="the same export without automation")
    ap.add_argument("--split", type=float, required=True, help="seconds where the level drops")
    ap.add_argument("--length", type=float, required=True, help="seconds of automation")
    ap.add_argument("--expect-drop", type=float, default=24.0, help="dB")
    ap.add_argument("--tolerance", type=float, default=1.5, help="dB")
    args = ap.parse_args()

    parts = [(0.5, args.split - 0.2), (args.split + 0.3, args.length - 0.2)]
    levels = {}
    for label, path in (("automated", args.wav), ("reference", args.reference)):
        samples, channels, rate, full_scale = read_frames(path)
        seconds = len(samples) / channels / rate
        levels[label] = [level_dbfs(samples, channels, rate, full_scale, a, b) for a, b in parts]
        print(f"levels: {label} export {path}: {seconds:.2f} s, {channels} channels, {rate} Hz; "
              + "; ".join(f"{a:.2f}..{b:.2f} s {lv:.1f} dBFS"
                          for (a, b), lv in zip(parts, levels[label])))
    first, second = levels["automated"]
    raw_drop = first - second
    reference_drop = levels["reference"][0] - levels["reference"][1]
    drop = raw_drop - reference_drop
    print(f"levels: drop {raw_drop:.1f} dB, reference {reference_drop:+.1f} dB, "
          f"so the automation dropped the level by {drop:.1f} dB "
          f"(expected {args.expect_drop:.0f} ± {args.tolerance:g})")

    failures = []
    if first < SILENT_DBFS:
        failures.append(f"the first part is silent ({first:.1f} dBFS)")
    if not abs(drop - args.expect_drop) <= args.tolerance:
        failures.append(f"the automation dropped the level by {drop:.1f} dB, "
                        f"not {args.expect_drop:.0f}")
    for f in failures:
        print(f"levels: FAIL: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
