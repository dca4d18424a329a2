#!/usr/bin/env python3
"""Writes large request-list property lists for bench/plist_codecs.sh and
bench/file_configuration.sh.

  python3 bench/gen_requests.py [--records N ...] [--out DIR] [--seed S]
                                [--formats binary xml]

For each count N it writes DIR/requests-N.bplist (binary) and
DIR/requests-N.plist (XML), both with python3's plistlib from the same
list, or only the forms --formats names. A million records take several
minutes and a few GB of memory. Each record is a request dictionary as the file configuration holds
it ("request" and "parameters"), with nested dictionaries and arrays,
texts that need escaping (& < > quotes) or are not ASCII (accents, CJK, an
emoji outside the BMP), integers (negative, and large up to 2**64-1),
reals, dates and data: short data in every record, a payload of a few
hundred bytes in one record of eight, and in one of four an array with an
integer of each width the binary form stores. The content is the same for the same seed; most
texts differ from record to record so that the binary form's sharing of
equal texts does not shrink the file to nothing.
"""
import argparse
import datetime
import os
import plistlib
import random
import sys

REQUESTS = [
    "scheduler.setenabled", "build.version", "power.profile.set", "display.sleep.after",
    "battery.threshold", "wake.schedule.add", "sun.trigger.set", "fan.curve.update",
]
WORDS = [
    "alpha", "bravo", "caf\u00e9", "na\u00efve", "\u65e5\u672c\u8a9e", "\u0416\u0443\u043a",
    "tom & jerry", "a < b", "c > d", "\"quoted\"", "it's", "emoji \U0001F600", "tab\there",
    "plain", "line\nbreak", "\u00fcber", "x&y<z>w",
]
EPOCH = datetime.datetime(2001, 1, 1)


def text(rng, i):
    return "%s %d %s" % (rng.choice(WORDS), i, rng.choice(WORDS))


def integer(rng):
    r = rng.random()
    if r < 0.1:
        return rng.choice([-1, -(2**63), 2**63 - 1, 2**63 + 12345, 2**64 - 1, 0])
    if r < 0.4:
        return -rng.randrange(1, 10**12)
    return rng.randrange(0, 10**rng.randrange(1, 19))


def real(rng):
    r = rng.random()
    if r < 0.3:
        return rng.randrange(-1000, 1000) / 8.0
    if r < 0.6:
        return rng.uniform(-1e6, 1e6)
    return rng.choice([0.5, 100.0, 1e-05, 1234567.0, -2.5e-300, 1.5e300, 3.141592653589793])


def date(rng):
    # Whole seconds: the XML form carries no fraction.
    return EPOCH + datetime.timedelta(seconds=rng.randrange(-10**9, 10**9))


def data(rng):
    return bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 16)))


def payload(rng):
    return bytes(rng.getrandbits(8) for _ in range(rng.randrange(200, 600)))


def widths(rng):
    # One integer of each size the binary form stores: 1, 2, 4, 8 bytes,
    # a negative one (8 bytes) and one above 2**63 (16 bytes).
    return [rng.randrange(0, 2**8), rng.randrange(2**8, 2**16), rng.randrange(2**16, 2**32),
            rng.randrange(2**32, 2**63), -rng.randrange(1, 2**63), rng.randrange(2**63, 2**64)]


def record(rng, i):
    parameters = {
        "label": text(rng, i),
        "ratio": real(rng),
        "when": date(rng),
        "blob": data(rng),
        "options": {"on": rng.random() < 0.5, "limits": [integer(rng), integer(rng)]},
    }
    if i % 4 == 1:
        parameters["widths"] = widths(rng)
    if i % 8 == 3:
        parameters["payload"] = payload(rng)
    if i % 16 == 0:
        parameters["empty"] = {}
        parameters["none"] = []
        parameters["blank"] = ""
    return {"request": rng.choice(REQUESTS), "parameters": parameters}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--records", type=int, nargs="+", default=[100000, 1000000])
    ap.add_argument("--out", default=".")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--formats", nargs="+", choices=["binary", "xml"], default=["binary", "xml"])
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for n in args.records:
        rng = random.Random(args.seed)
        requests = [record(rng, i) for i in range(n)]
        for name, fmt, ext in (("binary", plistlib.FMT_BINARY, "bplist"), ("xml", plistlib.FMT_XML, "plist")):
            if name not in args.formats:
                continue
            path = os.path.join(args.out, "requests-%d.%s" % (n, ext))
            with open(path + ".tmp", "wb") as f:
                plistlib.dump(requests, f, fmt=fmt, sort_keys=True)
            os.replace(path + ".tmp", path)
            print("%s: %d records, %.1f MB" % (path, n, os.path.getsize(path) / 1e6), file=sys.stderr)
        del requests


if __name__ == "__main__":
    main()
