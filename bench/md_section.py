#!/usr/bin/env python3
"""Writes one named section of bench/RESULTS.md, leaving the rest of the file as it is.

    md_section.py RESULTS_MD NAME SCRIPT < SECTION_TEXT

A section sits between "<!-- section NAME: written by SCRIPT -->" and "<!-- /section NAME -->";
a new one goes before the load-test part. bench/report.py (run.sh) keeps every such section
when it rewrites the file, so that each benchmark script owns its own and none is edited by hand.
"""
import re
import sys

LOAD_TEST_PREFIX = "<!-- load-test results:"
SECTION_RE = re.compile(r"<!-- section (\S+): written by [^>]*-->.*?<!-- /section \1 -->", re.S)


def begin(name, script):
    return f"<!-- section {name}: written by {script} -->"


def end(name):
    return f"<!-- /section {name} -->"


def sections(text):
    """Every named section of a RESULTS.md text, whole, in file order."""
    return [m.group(0) for m in SECTION_RE.finditer(text)]


def replace(md_path, name, script, body):
    try:
        with open(md_path) as f:
            old = f.read()
    except FileNotFoundError:
        old = ""
    block = begin(name, script) + "\n\n" + body.strip("\n") + "\n\n" + end(name)
    a = old.find(f"<!-- section {name}: ")
    b = old.find(end(name))
    if a != -1 and b != -1:
        new = old[:a] + block + old[b + len(end(name)):]
    else:
        at = old.find(LOAD_TEST_PREFIX)
        new = (old[:at] + block + "\n\n" + old[at:]) if at != -1 else (old + "\n" + block + "\n")
    with open(md_path, "w") as f:
        f.write(new)


if __name__ == "__main__":
    replace(sys.argv[1], sys.argv[2], sys.argv[3], sys.stdin.read())
