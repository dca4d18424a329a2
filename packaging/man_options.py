#!/usr/bin/env python3
"""Checks that a manual page documents exactly the options of a program.

    man_options.py PROGRAM PAGE

Runs `PROGRAM -h`, reads the option names (and their defaults) from the
usage listing on standard error, and compares them with the options of the
page's OPTIONS section: the tag line of every .TP entry there names one
option and its other forms (\\-name). Every option of the listing must be
documented, no documented option may be missing from the listing, and an
option whose listing shows a default must have that default in its entry
("default: VALUE").
"""
import re
import subprocess
import sys


def usage_options(program):
    run = subprocess.run([program, "-h"], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"{program} -h exited with status {run.returncode}")
    options = {}
    current = None
    for line in run.stderr.splitlines():
        m = re.match(r"^  -([A-Za-z0-9][A-Za-z0-9-]*)(?: (\w+))?(?:\t(.*))?$", line)
        if m:
            current = m.group(1)
            options[current] = None
            help_text = m.group(3) or ""
        elif current and line.startswith("    \t"):
            help_text = line[5:]
        else:
            continue
        d = re.search(r'\(default "([^"]*)"\)', help_text)
        if d:
            options[current] = d.group(1)
    if not options:
        sys.exit(f"{program} -h: no options found in the usage listing")
    return options


def plain(roff):
    """The text of roff source lines: requests' names, font escapes and
    quotes dropped, escaped dashes made plain."""
    words = []
    for line in roff:
        if line.startswith(".\\\""):
            continue
        line = re.sub(r"^\.[A-Za-z]+\s*", "", line)
        line = re.sub(r"\\f[BIRP]", "", line)
        line = line.replace("\\-", "-").replace("\\~", " ").replace('"', "")
        words.append(line)
    return " ".join(words)


def page_options(page):
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index(".SH OPTIONS")
    except ValueError:
        sys.exit(f"{page}: no OPTIONS section")
    section = []
    for line in lines[start + 1:]:
        if line.startswith(".SH"):
            break
        section.append(line)
    entries = {}
    i = 0
    while i < len(section):
        if section[i] == ".TP" and i + 1 < len(section):
            tag = plain([section[i + 1]])
            body = []
            j = i + 2
            while j < len(section) and section[j] not in (".TP", ".PP"):
                body.append(section[j])
                j += 1
            names = re.findall(r"(?<![\w-])-([A-Za-z0-9][A-Za-z0-9-]*)", tag)
            if not names:
                sys.exit(f"{page}: OPTIONS entry without an option name: {section[i + 1]}")
            for name in names:
                entries[name] = plain(body)
            i = j
        else:
            i += 1
    return entries


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, page = sys.argv[1:]
    listed = usage_options(program)
    documented = page_options(page)
    problems = []
    for name in sorted(set(listed) - set(documented)):
        problems.append(f"option -{name} of the usage listing is missing from {page}")
    for name in sorted(set(documented) - set(listed)):
        problems.append(f"option -{name} is documented in {page} but not in the usage listing")
    for name, default in sorted(listed.items()):
        if default is None or name not in documented:
            continue
        if not re.search(r"default: " + re.escape(default) + r"\b", documented[name]):
            problems.append(f"option -{name}: the page does not give its default {default!r}")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"{page}: {len(listed)} options, in step with {program} -h")


if __name__ == "__main__":
    main()
