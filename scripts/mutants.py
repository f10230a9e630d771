#!/usr/bin/env python3
"""A mutation study of the cores and the entry points: small faults planted
one at a time (comparisons turned, constants moved, conditions dropped or
negated, branches and increments skipped, min and max swapped), each built
in its own copy of the committed tree and run against the C++ unit tests.
A fault that every test survives is either equivalent (it changes nothing a
caller can see) or a gap in the tests.

    python3 scripts/mutants.py [--jobs N] [--constants K] [--seed S]
                               [--only ID,ID,...] [--build-type T] [--flags F]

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
                         if h.endswith(".h"))
        files += sources + [h for h in headers if h not in sources] + [f"{name}/{name}_mex.cpp"]
    return files + ["host/mex_host.h"]


FILES = planted_files()
# Each module's tests, and those of every core at once.
TESTS = [f"{name}_tests" for name, _ in modules()] + [
    "known_answers_tests", "threads_tests", "portable_core_tests"]
TURNS = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ", " == ": " != ",
         " != ": " == ", " && ": " || ", " || ": " && "}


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
            i, depth = m.end(), 1
            while i < len(code) and depth:
                depth += {"(": 1, ")": -1}.get(code[i], 0)
                i += 1
            if depth:
                continue
            cond = code[m.end():i - 1]
            whole = "if (" + cond + ")"
            out.append((path, ln, m.start(), whole, "if (!(" + cond + "))", "dropped condition"))
            out.append((path, ln, m.start(), whole, "if (false)", "skipped branch"))
        for m in re.finditer(r"\+\+(\w+);|(\w+)\+\+;", code):
            out.append((path, ln, m.start(), m.group(0), ";", "skipped branch"))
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
            for test in TESTS:
                if not run([os.path.join(build, "tests", test)], tree, 300):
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
    p.add_argument("--build-type", default="Release")
    p.add_argument("--flags", default="", help="more CMake options, e.g. -DSANITIZE=address")
    args = p.parse_args()

    every = []
    for path in FILES:
        every += mutants_of(path, open(os.path.join(ROOT, path)).read())
    rng = random.Random(args.seed)
    constants = [m for m in every if m[5] == "constant"]
    mutants = [m for m in every if m[5] != "constant"]
    mutants += rng.sample(constants, min(args.constants, len(constants)))
    rng.shuffle(mutants)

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
