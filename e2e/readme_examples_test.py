#!/usr/bin/env python3
"""Runs the examples of README.md and of the manual pages' EXAMPLES sections.

    readme_examples_test.py [--in-order] --kvctl KVCTL --kvd-sim KVD_SIM DOCUMENT...

A document is Markdown (its ```sh blocks are run) or a manual page (the
.EX/.EE blocks of its EXAMPLES section are run). Each block runs in a fresh
bash as if pasted into an interactive shell: aliases are expanded, pipefail
is on, the working folder is an empty folder of its own, HOME,
XDG_CONFIG_HOME, XDG_STATE_HOME and TMPDIR lie in a temporary folder, kvctl and kvd-sim are
first on PATH, and $url names a kvd-sim that this script starts. The
addresses the examples use are rewritten to that kvd-sim (see ADDRESSES).

Every command must exit 0 unless a comment on one of its lines says
"exits N"; with a comment 'says "TEXT"' (or 'prints "TEXT"') its output
must hold TEXT. A comment "needs WHAT" skips the command when WHAT cannot be
given here (see NEEDS); every skip is printed with its reason. A line that
begins with "kvctl" or "$ kvctl" in a Markdown block that is not run fails
the test: commands belong in ```sh blocks, output in ```text blocks. So
does a link to a heading or a file that does not exist.

With --in-order the blocks of all documents run one after another in one
bash and one working folder, as a person pastes them in order: a block that
breaks a later one fails there, and a process that the blocks started and
left running at the end fails the test (and is stopped). Commands marked
"needs the quick start's kvd-sim" run only in this mode.
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# needs WHAT -> (can it run here?, why it is skipped otherwise)
NEEDS = {
    "avahi-daemon": (lambda: False,
                     "needs avahi-daemon and daemons on the network (the discovery tests cover it in their test bed)"),
    "a terminal": (lambda: False, "asks a person at the terminal"),
    "ansible": (lambda: False, "needs Ansible and an inventory of hosts"),
    "kvd": (lambda: False, "a request that kvd-sim does not answer"),
    "jq": (lambda: shutil.which("jq") is not None, "jq is not installed"),
    "openssl": (lambda: shutil.which("openssl") is not None, "openssl is not installed"),
    "the quick start's kvd-sim": (lambda: IN_ORDER, "needs the state of earlier blocks (run with --in-order)"),
}
IN_ORDER = False
NEEDS_RE = re.compile(r"#.*\bneeds (" + "|".join(re.escape(n) for n in NEEDS) + r")\b")
EXITS_RE = re.compile(r"#.*\bexits (\d+)\b")
SAYS_RE = re.compile(r'#.*\b(?:says|prints) "([^"]+)"')
BLOCK_SECONDS = 120


class Block:
    def __init__(self, document, line, text):
        self.document = document
        self.line = line  # the line of the block's first command
        self.text = text


def markdown_blocks(path):
    """The ```sh blocks of a Markdown file; and the lines outside them that
    look like commands."""
    blocks, strays = [], []
    lang, start, body = None, 0, []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        fence = re.match(r"^```\s*(\S*)", line)
        if lang is None and fence:
            lang, start, body = fence.group(1), number + 1, []
        elif lang is not None and line.startswith("```"):
            if lang == "sh":
                blocks.append(Block(path, start, "\n".join(body) + "\n"))
            lang = None
        elif lang is not None:
            body.append(line)
            if lang != "sh" and re.match(r"^(\$ )?kvctl(\s|$)", line):
                strays.append(f"{path}:{number}: a command outside a sh block: {line}")
    if lang is not None:
        strays.append(f"{path}:{start - 1}: a code block that is never closed")
    return blocks, strays


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(path):
    """Links to a heading of the same file that does not exist, and to a
    file beside it that does not exist."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    anchors = {slug(h) for h in re.findall(r"^#+ (.*)$", prose, flags=re.M)}
    problems = []
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if target.startswith("#"):
            if target[1:] not in anchors:
                problems.append(f"{path}: a link to a heading that does not exist: {target}")
        elif "://" not in target and not os.path.exists(os.path.join(os.path.dirname(path), target.split("#")[0])):
            problems.append(f"{path}: a link to a file that does not exist: {target}")
    return problems


ROFF_ESCAPES = {r"\e": "\\", r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\(ti": "~", r"\(ha": "^",
                r"\(rs": "\\", r"\&": "", r"\~": " "}


def unroff(line, where):
    def one(m):
        if m.group(0) not in ROFF_ESCAPES:
            raise ValueError(f"{where}: roff escape {m.group(0)} in an example")
        return ROFF_ESCAPES[m.group(0)]
    return re.sub(r"\\(\(..|.)", one, line)


def man_blocks(path):
    """The .EX/.EE blocks of a manual page's EXAMPLES section, as plain text."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks, in_examples, body, start = [], False, None, 0
    for number, line in enumerate(lines, 1):
        if line.startswith(".SH"):
            in_examples = line.split(None, 1)[1:] == ["EXAMPLES"]
        elif in_examples and line == ".EX":
            body, start = [], number + 1
        elif in_examples and line == ".EE":
            blocks.append(Block(path, start, "\n".join(body) + "\n"))
            body = None
        elif body is not None:
            body.append(unroff(line, f"{path}:{number}"))
    if not blocks:
        raise ValueError(f"{path}: no examples found")
    return blocks


def commands(text):
    """Splits a block into complete shell commands: lines are added to a
    command until bash can parse it (continuations, quotes, heredocs and
    compound commands span lines). Yields (line offset, command)."""
    lines = text.splitlines(keepends=True)
    i = 0
    while i < len(lines):
        j = i + 1
        while True:
            chunk = "".join(lines[i:j])
            if not chunk.rstrip("\n").endswith("\\"):  # a line continued
                check = subprocess.run(["bash", "-n"], input=chunk, text=True, capture_output=True)
                if check.returncode == 0 and "here-document" not in check.stderr:  # an open heredoc
                    break
            if j == len(lines):
                raise ValueError(f"line {i + 1} of the block does not parse:\n{chunk}")
            j += 1
        yield i, chunk
        i = j


def is_comment(chunk):
    return all(not l.strip() or l.lstrip().startswith("#") for l in chunk.splitlines())


class Daemon:
    """A kvd-sim on a socket and a loopback TCP port, for the examples."""

    def __init__(self, kvd_sim, folder, env):
        self.socket = os.path.join(folder, "kvd")
        ready = os.path.join(folder, "ready")
        self.process = subprocess.Popen([kvd_sim, "-socket", self.socket, "-tcp", "127.0.0.1:0", "-ready", ready],
                                        stdout=subprocess.DEVNULL, env=env)
        for _ in range(300):
            if os.path.exists(ready) or self.process.poll() is not None:
                break
            time.sleep(0.1)
        if not os.path.exists(ready):
            self.stop()
            sys.exit("kvd-sim did not start")
        with open(ready) as f:
            urls = f.read().split()
        self.tcp = next(u for u in urls if not u.startswith("kv:///"))[len("kv://"):]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def rewrite(text, daemon):
    """The example addresses, pointed at the test's kvd-sim."""
    text = text.replace("/var/tmp/kelvane/kvd", daemon.socket)
    text = text.replace("192.0.2.10:7000", daemon.tcp)
    return re.sub(r"kv://(?=[\s'\")]|$)", "kv://" + daemon.socket, text, flags=re.M)


PREAMBLE = ["set -o pipefail", "shopt -s expand_aliases", "__failed=0", '__out=$(mktemp)',
            'trap \'rm -f "$__out"\' EXIT',
            '__check() { [ "$1" -eq "$2" ] || { printf "FAILED %s: exit status %s, documented %s\\n" '
            '"$3" "$1" "$2" >&2; __failed=1; }; }']


def script_for(block, daemon, skipped):
    """The bash script of a block, run alone: each command followed by a
    check of its exit status, what it left running stopped at the end."""
    out = PREAMBLE + commands_of(block, daemon, skipped)
    out.append("kill $(jobs -p) 2>/dev/null; wait 2>/dev/null")
    out.append("exit $__failed")
    return "\n".join(out) + "\n"


def script_in_order(blocks, daemon, skipped):
    """One bash script of every block in turn, nothing stopped at the end."""
    out = list(PREAMBLE)
    for block in blocks:
        out.append(f"printf '%s\\n' {shlex.quote('== ' + block.document + ':' + str(block.line))} >&2")
        out += commands_of(block, daemon, skipped)
    out.append("exit $__failed")
    return "\n".join(out) + "\n"


def commands_of(block, daemon, skipped):
    """The lines of script that run a block's commands and check each."""
    out = []
    for offset, original in commands(block.text):
        where = f"{block.document}:{block.line + offset}"
        chunk = rewrite(original, daemon)
        if is_comment(chunk):
            continue
        need = NEEDS_RE.search(original)
        if need and not NEEDS[need.group(1)][0]():
            shown = " ".join(l.strip().rstrip("\\").strip() for l in original.splitlines())
            skipped.append(f"{where}: {shown}\n    ({NEEDS[need.group(1)][1]})")
            out.append(f"printf '%s\\n' {shlex.quote('# skipped: ' + shown)} >&2")
            continue
        exits = EXITS_RE.search(original)
        says = SAYS_RE.search(original)
        out.append(f"printf '%s\\n' {shlex.quote('+ ' + chunk.rstrip())} >&2")
        if says:  # run in this shell, its output kept to be searched
            out.append("{ " + chunk.rstrip("\n") + "\n} >\"$__out\" 2>&1")
            out.append('__rc=$?; cat "$__out"')
            out.append(f"grep -qF -- {shlex.quote(says.group(1))} \"$__out\" || "
                       f"{{ printf 'FAILED %s: no %s in the output\\n' {shlex.quote(where)} "
                       f"{shlex.quote(says.group(1))} >&2; __failed=1; }}")
            out.append(f"__check $__rc {exits.group(1) if exits else 0} {shlex.quote(where)}")
        else:
            out.append(chunk.rstrip("\n"))
            out.append(f"__check $? {exits.group(1) if exits else 0} {shlex.quote(where)}")
    return out


def session_members(session):
    """The processes of a session (pid, command line), but its leader."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == session:
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[3]) != session:  # the session id, the stat's sixth field
                continue
            if fields[0] in ("Z", "X"):  # ended, not yet reaped
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, ValueError):
            continue  # gone meanwhile
        found.append((int(entry), command))
    return found


def run_block(script, env, folder, seconds=BLOCK_SECONDS, left_running_fails=False):
    """Runs a script in a session of its own; with left_running_fails, a
    process of that session still there when the script has ended fails
    the run. The output goes through a file, which a process left running
    may hold open after the script has ended."""
    with tempfile.TemporaryFile(mode="w+", errors="replace") as log:
        process = subprocess.Popen(["bash", "-c", script], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        timed_out = False
        left = []
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        finally:
            if left_running_fails and not timed_out:
                # What a last kill stopped is given a few seconds to go.
                for _ in range(50):
                    left = session_members(process.pid)
                    if not left:
                        break
                    time.sleep(0.1)
            try:
                os.killpg(process.pid, signal.SIGTERM)  # what the block left running
            except ProcessLookupError:
                pass
        log.seek(0)
        output = log.read()
    if timed_out:
        return False, output + f"\nFAILED: the block did not end within {seconds} seconds\n"
    ok = process.returncode == 0
    for pid, command in left:
        output += f"\nFAILED: still running at the end: {command} (pid {pid})\n"
        ok = False
    return ok, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvctl", required=True)
    parser.add_argument("--kvd-sim", required=True)
    parser.add_argument("--in-order", action="store_true")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args()
    global IN_ORDER
    IN_ORDER = args.in_order

    blocks, problems = [], []
    for document in args.documents:
        if document.endswith(".md"):
            found, strays = markdown_blocks(document)
            blocks += found
            problems += strays + broken_links(document)
        else:
            blocks += man_blocks(document)

    top = tempfile.mkdtemp(prefix="kv-examples-")
    try:
        for sub in ("home", "config", "state", "tmp"):
            os.mkdir(os.path.join(top, sub))
        env = dict(os.environ)
        env.update({
            "HOME": os.path.join(top, "home"),
            "XDG_CONFIG_HOME": os.path.join(top, "config"),
            "XDG_STATE_HOME": os.path.join(top, "state"),
            "TMPDIR": os.path.join(top, "tmp"),
            "PATH": os.pathsep.join([os.path.dirname(os.path.abspath(args.kvctl)),
                                     os.path.dirname(os.path.abspath(args.kvd_sim)), env.get("PATH", "")]),
        })
        daemon = Daemon(os.path.abspath(args.kvd_sim), top, env)
        env["url"] = "kv://" + daemon.socket
        skipped = []
        try:
            if IN_ORDER:
                folder = os.path.join(top, "in-order")
                os.mkdir(folder)
                ok, output = run_block(script_in_order(blocks, daemon, skipped), env, folder,
                                       seconds=BLOCK_SECONDS * 4, left_running_fails=True)
                print(output)
                print(f"== {len(blocks)} blocks in order: {'ok' if ok else 'FAILED'}")
                if not ok:
                    problems.append("the blocks run in order did not do as documented")
            for n, block in enumerate([] if IN_ORDER else blocks):
                folder = os.path.join(top, f"block-{n}")
                os.mkdir(folder)
                ok, output = run_block(script_for(block, daemon, skipped), env, folder)
                print(f"== {block.document}:{block.line}: {'ok' if ok else 'FAILED'}")
                if not ok:
                    print(output)
                    problems.append(f"{block.document}:{block.line}: a command did not do as documented")
        finally:
            daemon.stop()
    finally:
        shutil.rmtree(top, ignore_errors=True)

    print(f"\n{len(blocks)} blocks run; {len(skipped)} commands skipped:")
    for s in skipped:
        print("  skipped " + s)
    if problems:
        print("\n" + "\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
