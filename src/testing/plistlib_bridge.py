#!/usr/bin/env python3
"""Property lists made and read by python's plistlib, for the codec tests.

  plistlib_bridge.py make FORMAT DIR NAME...  writes each sample NAME as a
                                              property list in FORMAT (binary
                                              or xml) to DIR/NAME.plist and
                                              prints its description, one a
                                              line
  plistlib_bridge.py describe FILE...         reads each property list and
                                              prints its description, one a
                                              line
  plistlib_bridge.py rewrite FORMAT IN OUT    reads the property list IN and
                                              writes what it read to OUT in
                                              FORMAT

The description is a canonical one-line text that the tests also compute
from their own values: int:N, real:<hex bits of the double>, text:<hex of the
UTF-8>, data:<hex>, date:<microseconds since 1970, UTC>, uid:N, true, false,
[a,b,...] and {key=value,...} with keys in byte order of their UTF-8.
"""
import datetime
import plistlib
import struct
import sys

EPOCH = datetime.datetime(1970, 1, 1)


def describe(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, plistlib.UID):
        return "uid:%d" % v.data
    if isinstance(v, int):
        return "int:%d" % v
    if isinstance(v, float):
        return "real:" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "text:" + v.encode("utf-8", "surrogatepass").hex()
    if isinstance(v, (bytes, bytearray)):
        return "data:" + bytes(v).hex()
    if isinstance(v, datetime.datetime):
        if v.tzinfo is not None:
            v = v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return "date:%d" % ((v - EPOCH) // datetime.timedelta(microseconds=1))
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(describe(e) for e in v) + "]"
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode("utf-8"))
        return "{" + ",".join(describe(k) + "=" + describe(v[k]) for k in keys) + "}"
    raise TypeError("no description for %r" % type(v))


def sample(name):
    if name == "integers":
        return [0, 1, 127, 128, 255, 256, 65535, 65536, 2**31, 2**32 - 1, 2**32,
                2**63 - 1, 2**63, 2**64 - 1, -1, -128, -65536, -2**31, -2**63]
    if name == "reals":
        # (-0.0 is left out: plistlib stores it as the equal 0.0.)
        return [0.0, 0.5, 100.0, 1e-05, 1234567.0, 1e300, -2.5e-300,
                float("inf"), float("-inf"), 0.1]
    if name == "texts":
        return ["", "a", "fifteen chars!!", "sixteen chars!!!", "x" * 300,
                "caf\u00e9", "\u65e5\u672c\u8a9e", "emoji \U0001F600 pair",
                "tab\tline\nquote\"back\\", "\u0000nul"]
    if name == "dates":
        return [datetime.datetime(2001, 1, 1), datetime.datetime(2024, 3, 1, 9, 30),
                datetime.datetime(1970, 1, 1), datetime.datetime(1901, 12, 13, 20, 45, 52),
                datetime.datetime(2038, 1, 19, 3, 14, 8, 500000),
                datetime.datetime(9999, 12, 31, 23, 59, 59)]
    if name == "data":
        return [b"", b"\x00", bytes(range(256)), b"\xff" * 14, b"\xfe" * 15]
    if name == "nested":
        return {"id": 7, "reply": True, "contents": {
            "status": 0, "response": {"a": [1, 2, [3, [4, {"deep": False}]]], "e": {}, "f": []},
            "detail": {"k%03d" % i: i * 3 for i in range(40)}}}
    if name == "shared":
        # plistlib stores equal scalars once: many references to few objects.
        return [{"name": "same text", "n": 1, "when": datetime.datetime(2020, 1, 1)} for _ in range(500)]
    if name == "kinds":
        # Every kind, with the limits of the integers and the reals.
        return {
            "negative": -5, "min64": -2**63, "max64": 2**63 - 1, "maxu64": 2**64 - 1, "zero": 0,
            "reals": [0.5, 100.0, 1e-05, 1234567.0, 1/3, -2.5e-300, 1.7976931348623157e308, 5e-324,
                      float("inf"), float("-inf")],
            "date": datetime.datetime(2024, 3, 1, 9, 30, 0),
            "old": datetime.datetime(1900, 12, 31, 23, 59, 59),
            "data": bytes(range(256)),
            "empty data": b"",
            "text": "caf\u00e9 \U0001F600 <&> \"quotes\" 'single' \ttab\nline \u2028 \u00a0",
            "empty": "", "yes": True, "no": False,
            "array": [], "dict": {},
            "nested": {"a": [{"b": [1, "x"]}, []]},
            "\u00e9t\u00e9": 1,
        }
    if name == "wide":
        # More than 65536 objects: 4-byte object references and offsets.
        return {"values": list(range(70000)), "label": "wide"}
    raise SystemExit("unknown sample " + name)


FORMATS = {"binary": plistlib.FMT_BINARY, "xml": plistlib.FMT_XML}


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "make" and sys.argv[2] in FORMATS:
        for name in sys.argv[4:]:
            value = sample(name)
            with open("%s/%s.plist" % (sys.argv[3], name), "wb") as f:
                plistlib.dump(value, f, fmt=FORMATS[sys.argv[2]], sort_keys=False)
            print(describe(value))
    elif len(sys.argv) >= 2 and sys.argv[1] == "describe":
        for path in sys.argv[2:]:
            with open(path, "rb") as f:
                print(describe(plistlib.load(f)))
    elif len(sys.argv) == 5 and sys.argv[1] == "rewrite" and sys.argv[2] in FORMATS:
        with open(sys.argv[3], "rb") as f:
            value = plistlib.load(f)
        with open(sys.argv[4], "wb") as f:
            plistlib.dump(value, f, fmt=FORMATS[sys.argv[2]])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
