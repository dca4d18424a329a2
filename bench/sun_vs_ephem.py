#!/usr/bin/python3
"""Sun trigger accuracy: the sun-trigger answers against the PyEphem almanac.

For a grid of latitudes (-65 to 65 degrees), longitudes and days of one year
this asks the sun trigger for each of the eight sun events and compares each
answer with the same event computed by PyEphem (Debian package python3-ephem;
run with /usr/bin/python3, where that package installs). It prints, per
event, the median, 95th percentile and maximum difference in seconds, between
-60 and 60 degrees of latitude and over the whole grid, and counts the cases
where one side finds an event and the other does not (polar day and night,
where the two disagree by a fraction of a degree).

The answers come from `build/bench/sun_batch` (bench/sun_batch.cc:
the same NextTime that `kvctl -sun-trigger` calls, one question per line, so
that some 90,000 questions take seconds), or with --kvctl PATH from running
`PATH -sun-trigger` once per question (slow: use a coarser grid).

The almanac uses the conventions of the NOAA Solar Calculator: no
atmosphere model (pressure 0), the sun's centre 0.8333 degrees below the
horizon for sunrise and sunset (upper limb plus 34' of standard refraction),
6, 12 and 18 degrees below for the twilights, observer at sea level.

Each question's "time" is midnight of the day, in UTC by default
(--zone utc). With --zone solar it is local midnight in the place's mean
solar zone (longitude / 15, rounded, in hours), as a device there would ask;
east of 7.5 degrees that local date is one day ahead of the UTC date the sun
is computed for, which costs up to a minute or two around the equinoxes.

Usage:
  /usr/bin/python3 bench/sun_vs_ephem.py [--batch build/bench/sun_batch | --kvctl build/src/kvctl/kvctl]
      [--year 2024] [--day-step 7] [--lat-step 5] [--jobs N] [--zone utc|solar]

Goal: median under 30 s and maximum under 2 min for sunrise and sunset
between -60 and 60 degrees latitude.
"""

import argparse
import concurrent.futures
import datetime
import json
import math
import multiprocessing
import os
import statistics
import subprocess
import sys

import ephem

EVENTS = [
    # name, almanac horizon, rising
    ("astronomical dawn", "-18", True),
    ("nautical dawn", "-12", True),
    ("dawn", "-6", True),
    ("sunrise", "-0:50", True),
    ("sunset", "-0:50", False),
    ("dusk", "-6", False),
    ("nautical dusk", "-12", False),
    ("astronomical dusk", "-18", False),
]
HORIZON = {name: (horizon, rising) for name, horizon, rising in EVENTS}
LONGITUDES = [-179.5, -122.4, -58.4, -3.7, 13.4, 77.2, 139.7, 174.8]
GOAL_LATITUDE = 60
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def parse_answer(text):
    return datetime.datetime.fromisoformat(json.loads(text).replace("Z", "+00:00"))


def answers_from_batch(batch, questions):
    """(instant or None, error or None) per question, from the bulk answerer."""
    data = "".join(json.dumps(q) + "\n" for q in questions)
    proc = subprocess.run([batch], input=data.encode(), capture_output=True, check=True)
    out = []
    for line in proc.stdout.decode().splitlines():
        kind, _, rest = line.partition(" ")
        out.append((parse_answer(rest), None) if kind == "ok" else (None, rest))
    if len(out) != len(questions):
        raise RuntimeError(f"{batch} answered {len(out)} of {len(questions)} questions")
    return out


def ask_kvctl(kvctl, question):
    proc = subprocess.run([kvctl, "-sun-trigger"], input=json.dumps(question).encode(), capture_output=True)
    if proc.returncode == 0:
        return parse_answer(proc.stdout.decode()), None
    if proc.returncode == 2:
        return None, proc.stderr.decode()
    raise RuntimeError(f"{kvctl} exited {proc.returncode}: {proc.stderr.decode()!r} for {question}")


def answers_from_kvctl(kvctl, questions, jobs):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda q: ask_kvctl(kvctl, q), questions))


def observer(lat, lon, horizon, when):
    o = ephem.Observer()
    o.lat = str(lat)
    o.lon = str(lon)
    o.elevation = 0
    o.pressure = 0
    o.horizon = horizon
    o.date = ephem.Date(when.astimezone(datetime.timezone.utc).replace(tzinfo=None))
    return o


def almanac(lat, lon, name, when, search):
    """The almanac's previous or next event from `when`, or None when the sun
    does not cross that altitude then."""
    horizon, rising = HORIZON[name]
    o = observer(lat, lon, horizon, when)
    fn = getattr(o, f"{search}_{'rising' if rising else 'setting'}")
    try:
        return fn(ephem.Sun(), use_center=True).datetime().replace(tzinfo=datetime.timezone.utc)
    except ephem.CircumpolarError:
        return None


def compare(item):
    """One question and its answer -> (event, lat, outcome, difference)."""
    question, (got, _) = item
    name, lat, lon = question["at"], question["lat"], question["long"]
    if got is None:
        # The tool reports polar day or night for the question's UTC date;
        # has the almanac an event within twelve hours of that date's solar
        # noon?
        start = datetime.datetime.fromisoformat(question["time"].replace("Z", "+00:00"))
        utc_day = start.astimezone(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
        noon = utc_day + datetime.timedelta(minutes=720 - 4 * lon)
        for search in ("previous", "next"):
            t = almanac(lat, lon, name, noon, search)
            if t is not None and abs((t - noon).total_seconds()) < 12 * 3600:
                return name, lat, "tool_only_none", None
        return name, lat, "both_none", None
    # Searching from six hours either side: the almanac skips an event that
    # lies within a second or so after its starting time.
    window = datetime.timedelta(hours=6)
    found = [t for t in (almanac(lat, lon, name, got + window, "previous"),
                         almanac(lat, lon, name, got - window, "next")) if t is not None]
    if not found:
        return name, lat, "almanac_none", None
    near = min(found, key=lambda t: abs((t - got).total_seconds()))
    return name, lat, "diff", (got - near).total_seconds()


def summary(values):
    if not values:
        return f"{'-':>7}  {'-':>7}  {'-':>7}  {0:6d}"
    a = sorted(abs(v) for v in values)
    p95 = a[min(len(a) - 1, int(math.ceil(0.95 * len(a))) - 1)]
    return f"{statistics.median(a):7.1f}  {p95:7.1f}  {a[-1]:7.1f}  {len(a):6d}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--batch", default=os.path.join(ROOT, "build", "bench", "sun_batch"))
    ap.add_argument("--kvctl", help="run PATH -sun-trigger once per question instead of the bulk answerer")
    ap.add_argument("--year", type=int, default=2024)
    ap.add_argument("--day-step", type=int, default=7)
    ap.add_argument("--lat-step", type=float, default=5)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--zone", choices=["utc", "solar"], default="utc")
    args = ap.parse_args()

    lats = [round(-65 + i * args.lat_step, 6) for i in range(int(130 / args.lat_step + 1e-9) + 1)]
    first = datetime.date(args.year, 1, 1)
    days = [d for d in (first + datetime.timedelta(days=n) for n in range(0, 366, args.day_step))
            if d.year == args.year]
    questions = []
    for lat in lats:
        for lon in LONGITUDES:
            hours = round(lon / 15) if args.zone == "solar" else 0
            tz = datetime.timezone(datetime.timedelta(hours=hours))
            for day in days:
                start = datetime.datetime(day.year, day.month, day.day, tzinfo=tz).isoformat()
                for name, _, _ in EVENTS:
                    questions.append({"at": name, "lat": lat, "long": lon, "time": start.replace("+00:00", "Z")})
    print(f"{len(questions)} questions: {len(lats)} latitudes x {len(LONGITUDES)} longitudes x {len(days)} days "
          f"x {len(EVENTS)} events, asked at midnight ({args.zone}) of {args.year}", flush=True)

    if args.kvctl:
        answers = answers_from_kvctl(args.kvctl, questions, args.jobs)
    else:
        answers = answers_from_batch(args.batch, questions)

    results = {name: {"all": [], "goal": [], "tool_only_none": 0, "almanac_none": 0, "both_none": 0}
               for name, _, _ in EVENTS}
    with multiprocessing.Pool(args.jobs) as pool:
        for name, lat, outcome, diff in pool.imap_unordered(compare, zip(questions, answers), chunksize=256):
            r = results[name]
            if outcome == "diff":
                r["all"].append(diff)
                if abs(lat) <= GOAL_LATITUDE:
                    r["goal"].append(diff)
            else:
                r[outcome] += 1

    print("Difference to PyEphem in seconds, |tool - almanac|")
    print(f"{'':18}  {'latitude -60..60':^33}  {'latitude -65..65':^33}  {'no event (count)':^24}")
    print(f"{'event':18}  {'median':>7}  {'p95':>7}  {'max':>7}  {'n':>6}  {'median':>7}  {'p95':>7}  {'max':>7}  "
          f"{'n':>6}  {'tool only':>9} {'almanac only':>12} {'both':>5}")
    for name, _, _ in EVENTS:
        r = results[name]
        print(f"{name:18}  {summary(r['goal'])}  {summary(r['all'])}  "
              f"{r['tool_only_none']:9d} {r['almanac_none']:12d} {r['both_none']:5d}")
    goal = results["sunrise"]["goal"] + results["sunset"]["goal"]
    a = sorted(abs(v) for v in goal)
    ok = bool(a) and statistics.median(a) < 30 and a[-1] < 120
    print(f"goal (sunrise and sunset, -60..60: median < 30 s, max < 120 s): {'met' if ok else 'NOT met'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
