#!/usr/bin/env python3
"""Fails when the sources include each other in a circle.

A unit is a header with its source file (a.h and a.cpp are one unit), so a.cpp including b.h while
b.h includes a.h counts as a circle too.
"""
import os
import re
import sys

ROOTS = ["engine", "src", "host"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def unit_of(path):
    return os.path.splitext(path)[0]


def main():
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    os.chdir(top)
    files = {}
    for root in ROOTS:
        for base, _, names in os.walk(root):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    files[os.path.join(base, name)] = None
    # Includes are written from src/, from the repository top, or from the host folder.
    def resolve(inc):
        for prefix in ("src", "", "host"):
            candidate = os.path.normpath(os.path.join(prefix, inc))
            if candidate in files:
                return candidate
        return None

    graph = {}
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        unit = unit_of(path)
        for inc in INCLUDE.findall(text):
            target = resolve(inc)
            if target and unit_of(target) != unit:
                graph.setdefault(unit, set()).add(unit_of(target))

    state = {}
    stack = []
    cycles = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycles.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in state:
            visit(node)
    if cycles:
        print("Include circles:")
        for cycle in cycles:
            print("  " + " -> ".join(cycle))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
