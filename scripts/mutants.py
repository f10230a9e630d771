#!/usr/bin/env python3
"""A mutation study of the cores and the entry points: small faults planted
one at a time (comparisons turned, bounds and constants moved by one,
thresholds moved by a power of two, conditions negated or a conjunct of
them dropped, operands of a product or a difference reordered, branches,
increments and the clearing of a slot skipped, min and max swapped), each built
in its own copy of the committed tree and run against the C++ unit tests.
A fault that every test survives is either equivalent (it changes nothing a
caller can see) or a gap in the tests.

    python3 scripts/mutants.py [--jobs N] [--constants K] [--seed S]
                               [--only ID,ID,...] [--kinds K,K,...] [--sample N]
                               [--files F,F,...] [--pin]
                               [--build-type T] [--flags F]

Writes mutants.json (every mutant, numbered) and results.txt (one line per
mutant: its number and "killed:<test binary>", "survived" or "uncompilable")
under build-mutants/, and prints the survivors. Not part of the test suite:
a run of the whole list takes about half an hour on 14 cores.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def modules():
    """The modules of modules.txt: (name, the sources of its own core)."""
    out = []
    with open(os.path.join(ROOT, "modules.txt")) as f:
        for line in f:
            if re.match(r"[a-z]", line):
                fields = line.split()
                out.append((fields[0], fields[2:]))
    return out


def planted_files():
    """Each module's core sources, the headers of its folder and its entry
    point, and the host glue."""
    files = []
    for name, sources in modules():
        headers = sorted(f"{name}/{h}" for h in os.listdir(os.path.join(ROOT, name))
                         if h.endswith((".h", ".inc")))
        files += sources + [h for h in headers if h not in sources] + [f"{name}/{name}_mex.cpp"]
    common = sorted("common/" + h for h in os.listdir(os.path.join(ROOT, "common"))
                    if h.endswith(".h"))
    return files + common + ["host/mex_host.h"]


FILES = planted_files()
# Each module's tests, and those of every core at once.
TESTS = [f"{name}_tests" for name, _ in modules()] + [
    "known_answers_tests", "threads_tests", "portable_core_tests"]
TURNS = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ", " == ": " != ",
         " != ": " == ", " && ": " || ", " || ": " && "}


def parenthesised(code, start):
    """The text from `start` up to the ")" that closes the "(" just before
    it, or None when the line does not close it."""
    i, depth = start, 1
    while i < len(code) and depth:
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        i += 1
    return None if depth else code[start:i - 1]


def top_level_split(cond, ops):
    """The pieces of a condition between the operators `ops` that stand
    outside every parenthesis, with the operator that follows each."""
    pieces, depth, start, i = [], 0, 0, 0
    while i < len(cond):
        c = cond[i]
        depth += {"(": 1, ")": -1}.get(c, 0)
        for op in ops:
            if depth == 0 and cond.startswith(op, i):
                pieces.append(cond[start:i])
                start = i + len(op)
                i = start - 1
                break
        i += 1
    pieces.append(cond[start:])
    return pieces


def call_args(code, open_paren):
    """The two top-level arguments of the call whose "(" is at open_paren,
    and the index just past its ")"; None unless there are exactly two."""
    depth, i, comma = 1, open_paren + 1, None
    while i < len(code) and depth:
        c = code[i]
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "," and depth == 1:
            if comma is not None:
                return None
            comma = i
        i += 1
    if depth or comma is None:
        return None
    return code[open_paren + 1:comma].strip(), code[comma + 1:i - 1].strip(), i


POWER_OF_TWO_NAMES = {
    "std::numeric_limits<double>::min()": "std::numeric_limits<double>::denorm_min()",
    "DBL_MIN": "DBL_TRUE_MIN",
}


def newer_mutants_of(path, ln, code):
    """The fault classes learnt from the study of the bucket walk and the
    lanes: a threshold moved by a power of two, a conjunct dropped, an
    operand order changed, a slot left set, a bound moved by one."""
    out = []
    # Nothing inside a string literal is planted: a name is no threshold.
    code = re.sub(r'"(?:[^"\\]|\\.)*"', lambda q: '"' + " " * (len(q.group(0)) - 2) + '"', code)
    # Thresholds moved by a power of two, either way.
    for m in re.finditer(r"0x1p(-?\d+)", code):
        out.append((path, ln, m.start(), m.group(0), "0x1p%d" % (int(m.group(1)) - 1), "power of two"))
    for m in re.finditer(r"(<<|>>) (\d+)", code):
        v = int(m.group(2))
        out.append((path, ln, m.start(), m.group(0), "%s %d" % (m.group(1), v + 1), "power of two"))
    for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.x])", code):
        v = int(m.group(1))
        if v >= 4 and v & (v - 1) == 0:
            for w in (v * 2, v // 2):
                out.append((path, ln, m.start(), m.group(1), str(w), "power of two"))
    for a, b in POWER_OF_TWO_NAMES.items():
        for m in re.finditer(re.escape(a), code):
            out.append((path, ln, m.start(), a, b, "power of two"))
    # A conjunct (or disjunct) dropped from a condition.
    for m in re.finditer(r"\b(if|while) \(|\breturn ", code):
        if m.group(0).startswith("return"):
            end = code.find(";", m.end())
            if end < 0:
                continue
            cond, at = code[m.end():end], m.end()
        else:
            cond, at = parenthesised(code, m.end()), m.end()
            if cond is None:
                continue
        for ops in ((" && ",), (" || ",)):
            pieces = top_level_split(cond, ops)
            if len(pieces) < 2:
                continue
            for k in range(len(pieces)):
                kept = ops[0].join(p for j, p in enumerate(pieces) if j != k)
                out.append((path, ln, at, cond, kept, "dropped conjunct"))
    for m in re.finditer(r"Ops::(mand|mor|mandnot)\(", code):
        args = call_args(code, m.end() - 1)
        if args:
            a, b, end = args
            whole = code[m.start():end]
            out.append((path, ln, m.start(), whole, a if m.group(1) != "mandnot" else b,
                        "dropped conjunct"))
            if m.group(1) != "mandnot":
                out.append((path, ln, m.start(), whole, b, "dropped conjunct"))
    # Operand order changed: (a * b) * c as (a * c) * b; a - b as b - a.
    for m in re.finditer(r"\(([\w.]+) \* ([\w.]+)\) \* ([\w.]+)", code):
        if m.group(2) == m.group(3):
            continue  # the same product either way
        out.append((path, ln, m.start(), m.group(0),
                    "(%s * %s) * %s" % (m.group(1), m.group(3), m.group(2)), "operand order"))
    for m in re.finditer(r"Ops::mul\(Ops::mul\(", code):
        inner = call_args(code, m.start() + len("Ops::mul(Ops::mul"))
        outer = call_args(code, m.start() + len("Ops::mul"))
        if inner and outer:
            a, b, _ = inner
            _, c, end = outer
            out.append((path, ln, m.start(), code[m.start():end],
                        "Ops::mul(Ops::mul(%s, %s), %s)" % (a, c, b), "operand order"))
    for m in re.finditer(r"(?<![\w.>\]])([a-z_][\w.]*) - ([a-z_][\w.]*)(?![\w.(\[])", code):
        out.append((path, ln, m.start(), m.group(0), "%s - %s" % (m.group(2), m.group(1)),
                    "operand order"))
    # A slot left set: the clearing of an output skipped; a ternary's
    # either branch always taken.
    for m in re.finditer(r"[\w\[\]]+ = nullptr;", code):
        out.append((path, ln, m.start(), m.group(0), ";", "slot left set"))
    for m in re.finditer(r"\b(\w+ [<>=!]=? \w+) \? (\w+) : (\w+)\b", code):
        for taken in (m.group(2), m.group(3)):
            out.append((path, ln, m.start(), m.group(0), taken, "slot left set"))
    # A bound moved by one: a + 1 or a - 1 left out.
    for m in re.finditer(r" ([+-]) 1(?![\w.])", code):
        out.append((path, ln, m.start(), m.group(0), "", "bound by one"))
    return out


def mutants_of(path, text):
    """(file, line, column, old, new, kind) for every fault planted in one file."""
    out = []
    for ln, line in enumerate(text.split("\n")):
        code = line.split("//")[0]
        lead = code.strip()
        if not lead or lead.startswith(("#", "*", "static_assert")):
            continue
        for old, new in TURNS.items():
            for m in re.finditer(re.escape(old), code):
                kind = "logic" if old.strip() in ("&&", "||") else "comparison"
                out.append((path, ln, m.start(), old, new, kind))
        for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.x])", code):
            v = int(m.group(1))
            out.append((path, ln, m.start(), m.group(1), str(v + 1), "constant"))
            if v > 0:
                out.append((path, ln, m.start(), m.group(1), str(v - 1), "constant"))
        for m in re.finditer(r"0x1p(-?\d+)", code):
            out.append((path, ln, m.start(), m.group(0), "0x1p%d" % (int(m.group(1)) + 1),
                        "constant"))
        for m in re.finditer(r"(?<![\w.])(\d+\.\d+)(?![\w])", code):
            v = float(m.group(1))
            out.append((path, ln, m.start(), m.group(1), repr(v * 2 if v else 1.0), "constant"))
        for a, b in (("std::min", "std::max"), ("std::max", "std::min")):
            for m in re.finditer(re.escape(a), code):
                out.append((path, ln, m.start(), a, b, "constant"))
        for m in re.finditer(r"\bif \(", code):
            cond = parenthesised(code, m.end())
            if cond is None:
                continue
            whole = "if (" + cond + ")"
            out.append((path, ln, m.start(), whole, "if (!(" + cond + "))", "dropped condition"))
            out.append((path, ln, m.start(), whole, "if (false)", "skipped branch"))
        for m in re.finditer(r"\+\+(\w+);|(\w+)\+\+;", code):
            out.append((path, ln, m.start(), m.group(0), ";", "skipped branch"))
        out += newer_mutants_of(path, ln, code)
    return out


def plant(tree, mutant):
    path, ln, col, old, new, _ = mutant
    full = os.path.join(tree, path)
    lines = open(full).read().split("\n")
    assert lines[ln][col:col + len(old)] == old, mutant
    lines[ln] = lines[ln][:col] + new + lines[ln][col + len(old):]
    open(full, "w").write("\n".join(lines))


def run(cmd, cwd, timeout):
    try:
        return subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def worker(slot, work, mutants, args, results):
    tree = os.path.join(work, "tree%d" % slot)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    archive = subprocess.run(["git", "-C", ROOT, "archive", "HEAD"], check=True,
                             stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
    build = os.path.join(tree, "b")
    configure = ["cmake", "-S", tree, "-B", build, "-DWITH_OCTAVE=OFF", "-DWITH_MATLAB=OFF",
                 "-DCMAKE_BUILD_TYPE=" + args.build_type] + args.flags.split()
    make = ["cmake", "--build", build, "-j2", "--target"] + TESTS
    if not (run(configure, tree, 600) and run(make, tree, 1800)):
        sys.exit("the unmutated tree does not build")
    for number in range(slot, len(mutants), args.jobs):
        if args.only and number not in args.only:
            continue
        mutant = mutants[number]
        original = open(os.path.join(tree, mutant[0])).read()
        plant(tree, mutant)
        if not run(make, tree, 1800):
            verdict = "uncompilable"
        else:
            verdict = "survived"
            # Pinned, each copy's tests run on one core of their own, as on a
            # one-core machine: no verdict may lean on a second core.
            pin = ["taskset", "-c", str(slot % (os.cpu_count() or 1))] if args.pin else []
            for test in TESTS:
                if not run(pin + [os.path.join(build, "tests", test)], tree, 300):
                    verdict = "killed:" + test  # a failure, a crash or a hang
                    break
        open(os.path.join(tree, mutant[0]), "w").write(original)
        results[number] = verdict
        print("%4d %s" % (number, verdict), flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    p.add_argument("--constants", type=int, default=120,
                   help="how many of the constant mutants to draw (all the others are kept)")
    p.add_argument("--seed", type=int, default=5)
    p.add_argument("--only", type=lambda s: {int(v) for v in s.split(",")}, default=None)
    p.add_argument("--kinds", type=lambda s: set(s.split(",")), default=None,
                   help="only these kinds of fault, e.g. \"power of two,dropped conjunct\"")
    p.add_argument("--sample", type=int, default=0,
                   help="draw this many of the mutants (0: all of them)")
    p.add_argument("--files", type=lambda s: set(s.split(",")), default=None,
                   help="only faults in these files, e.g. pairsift/scans.h,common/threads.h")
    p.add_argument("--pin", action="store_true",
                   help="run each copy's tests on one core of its own (taskset)")
    p.add_argument("--build-type", default="Release")
    p.add_argument("--flags", default="", help="more CMake options, e.g. -DSANITIZE=address")
    args = p.parse_args()

    every = []
    for path in FILES:
        if args.files and path not in args.files:
            continue
        every += mutants_of(path, open(os.path.join(ROOT, path)).read())
    rng = random.Random(args.seed)
    constants = [m for m in every if m[5] == "constant"]
    mutants = [m for m in every if m[5] != "constant"]
    mutants += rng.sample(constants, min(args.constants, len(constants)))
    rng.shuffle(mutants)
    if args.kinds:
        mutants = [m for m in mutants if m[5] in args.kinds]
    if args.sample:
        mutants = mutants[:args.sample]

    work = os.path.join(ROOT, "build-mutants")
    os.makedirs(work, exist_ok=True)
    json.dump(mutants, open(os.path.join(work, "mutants.json"), "w"), indent=0)
    results = {}
    with ThreadPoolExecutor(args.jobs) as pool:
        runs = [pool.submit(worker, slot, work, mutants, args, results)
                for slot in range(args.jobs)]
        for r in runs:
            r.result()
    with open(os.path.join(work, "results.txt"), "w") as f:
        for number in sorted(results):
            f.write("%d %s\n" % (number, results[number]))
    print("\nsurvivors:")
    for number in sorted(results):
        if results[number] == "survived":
            path, ln, _, old, new, kind = mutants[number]
            print("%4d %s:%d [%s] %r -> %r" % (number, path, ln + 1, kind, old, new))


if __name__ == "__main__":
    main()
