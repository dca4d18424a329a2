#!/usr/bin/env python3
"""Fails when the files under src/ include each other in a cycle.

A file pair foo.h / foo.cc is one component (foo); foo_test.cc is a
component of its own. A component depends on every component whose header
one of its files includes with #include "path"; a cycle among components
is printed and fails the check.

  include_cycles.py SOURCE-DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def components(src):
    graph = {}
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(root, name)
            node = os.path.splitext(os.path.relpath(path, src))[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            deps = graph.setdefault(node, set())
            for inc in INCLUDE.findall(text):
                target = os.path.splitext(inc)[0]
                if target != node and os.path.exists(os.path.join(src, inc)):
                    deps.add(target)
    return graph


def find_cycle(graph):
    white, grey, black = 0, 1, 2
    colour = {n: white for n in graph}
    for start in sorted(graph):
        if colour[start] != white:
            continue
        stack = [(start, iter(sorted(graph[start])))]
        path = [start]
        colour[start] = grey
        while stack:
            node, it = stack[-1]
            nxt = next(it, None)
            if nxt is None:
                colour[node] = black
                stack.pop()
                path.pop()
            elif colour.get(nxt, black) == grey:
                return path[path.index(nxt):] + [nxt]
            elif colour.get(nxt) == white:
                colour[nxt] = grey
                stack.append((nxt, iter(sorted(graph[nxt]))))
                path.append(nxt)
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: include_cycles.py SOURCE-DIR")
    graph = components(sys.argv[1])
    if not graph:
        sys.exit("include_cycles: no sources under " + sys.argv[1])
    cycle = find_cycle(graph)
    if cycle:
        sys.exit("include_cycles: " + " -> ".join(cycle))
    print("include_cycles: none among %d components" % len(graph))


if __name__ == "__main__":
    main()
