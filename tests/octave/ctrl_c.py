"""Ctrl-C at Octave's prompt: a long pairsift, pairsift_candidates, ballcast or ballcast_columns
call, interrupted as it runs, leaves its output unassigned and Octave ready,
the rest of the line skipped; the next call is right. The verdict rests on
what the call did (its output, against the whole result), never on when
Ctrl-C landed or how long anything took.

Octave runs in a pseudo-terminal, as a user's does, so that Ctrl-C reaches
it as the terminal sends it. Usage: python3 ctrl_c.py OCTAVE_CLI MEX_DIR

With --measure N, a measurement rather than a test: ballcast on N entries
in [0, 1], Ctrl-C pressed at several points of the call (0.02 s in, while
the result is being made, then at a tenth, a quarter, a half and nine
tenths of its time), and how long Octave took to be ready after each.
"""
import os
import pty
import select
import sys
import tempfile
import time

# How many times a call is run and interrupted, Ctrl-C pressed sooner each
# time, the last time as soon as the line runs; and how long the prompt may
# take to come back before the call is taken to hang.
ATTEMPTS = 6
HANG = 120

octave, mex_dir = sys.argv[1], sys.argv[2]
measure = int(float(sys.argv[4])) if len(sys.argv) > 4 and sys.argv[3] == "--measure" else 0
# Readline, left as it is, lingers half a second on each closing bracket
# typed, to show its match: a line would still be being read when Ctrl-C
# came, and Ctrl-C would cancel the line instead of the call.
inputrc = tempfile.NamedTemporaryFile("w", suffix=".inputrc", delete=False)
inputrc.write("set blink-matching-paren off\nset enable-bracketed-paste off\n")
inputrc.close()
os.environ["INPUTRC"] = inputrc.name
pid, fd = pty.fork()
if pid == 0:
    os.execvp(octave, [octave, "--norc", "--no-history", "--quiet"])

seen = b""


def wait_for(marker, seconds):
    """Reads the terminal until `marker` appears; the text read, or fails."""
    global seen
    end = time.time() + seconds
    while marker not in seen:
        left = end - time.time()
        if left <= 0:
            sys.exit("timed out waiting for %r; the terminal showed:\n%s"
                     % (marker, seen.decode(errors="replace")[-2000:]))
        ready, _, _ = select.select([fd], [], [], min(left, 0.05))
        if ready:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
    text, _, rest = seen.partition(marker)
    seen = rest
    return text.decode(errors="replace")


def run(line, marker, seconds):
    """Types a line; what it printed up to `marker`, once the prompt is back."""
    os.write(fd, line.encode() + b"\n")
    text = wait_for(marker.encode(), seconds)
    wait_for(b"> ", seconds)
    return text


def interrupted(setup, call, name, at=0.25, seconds=None, strict=True):
    """Runs `call` (which assigns `name`) once through and keeps its result,
    then runs it again and presses Ctrl-C `at` of its time in (or `seconds`
    in), and decides by what the call did. Left unassigned, the call was
    interrupted: it passes. Assigned with the whole result, the call had
    handed it back before Ctrl-C came (Octave copies a result as it takes
    it, a good part of such a call's time, assigns it, then skips the rest
    of the line, as for its own functions): it is run again, Ctrl-C pressed
    sooner, until no time is left to press it in. Assigned with anything
    else, the module left a partial result behind: it fails. A module that
    ignores Ctrl-C runs to its end every time, and fails too. Unless
    `strict`, what happened is only reported. Returns how long Octave took
    to be ready, which is reported, not judged: a busy machine may take its
    time."""
    run(setup + '; disp (["set" "up"])', "setup", 300)
    text = run('tic; %s; printf ("took %%.3f s\\n", toc); whole_%s = %s; clear %s; '
               'disp (["tim" "ed"])' % (call, name, name, name), "timed", 300)
    whole = float(text.split("took ")[-1].split(" s")[0])
    wait = seconds if seconds is not None else whole * at
    for attempt in range(ATTEMPTS):
        # Pressed only once the line runs, so that Ctrl-C cannot cancel the
        # line as it is still being read.
        os.write(fd, ('disp (["go" "ing"]); fflush (stdout); %s; disp (["fin" "ished"])\n'
                      % call).encode())
        wait_for(b"going", 60)
        time.sleep(wait)
        pressed = time.time()
        os.write(fd, b"\x03")
        # The prompt, within a bound that catches a call that hangs.
        ended = wait_for(b"> ", HANG)
        took = time.time() - pressed
        text = run('printf ("assigned=%%d whole=%%d\\n", exist ("%s"), '
                   'exist ("%s") && isequaln (%s, whole_%s)); clear %s; disp (["do" "ne"])'
                   % ((name,) * 5), "done", 60)
        outcome = text.split("assigned=")[-1].split()[0:2]
        if outcome[0] == "0":
            if "finished" in ended:
                sys.exit("%s: interrupted, yet the rest of the line ran" % call)
            break
        if outcome[1] != "whole=1":
            message = "%s: Ctrl-C %.2f s in left %s assigned, but not with the whole result" % (
                call, wait, name)
            if strict:
                sys.exit(message)
            print(message)
            return None
        if not strict:
            print("%s: Ctrl-C %.2f s in came once the result was handed back" % (call, wait))
            return None
        print("%s: Ctrl-C %.2f s in came once the result was handed back; again, sooner"
              % (call, wait))
        wait = wait / 2 if attempt < ATTEMPTS - 2 else 0.0
    else:
        sys.exit("%s: the call ran to its end every time, Ctrl-C pressed as soon as the "
                 "line ran included: the module does not hear Ctrl-C" % call)
    run('clear whole_%s; disp (["clea" "red"])' % name, "cleared", 60)
    print("%s: %.2f s through; Ctrl-C %.2f s in, and ready %.2f s after it, %s unassigned"
          % (call, whole, wait, took, name))
    return took


run('addpath ("%s"); disp (["mod" "ules"])' % mex_dir, "modules", 60)
if measure:
    setup = "x = rand (%d, 1)" % measure
    for at, seconds in ((None, 0.02), (0.1, None), (0.25, None), (0.5, None), (0.9, None)):
        for _ in range(3):
            interrupted(setup, "[p, it] = ballcast (x, 0.5, 1)", "p", at, seconds, False)
    os.write(fd, b"exit\n")
    os.waitpid(pid, 0)
    sys.exit(0)
interrupted("x = rand (5e7, 1)", "[p, it] = ballcast (x, 0.5, 1)", "p")
text = run('[p, it] = ballcast ([2; 0.5; 0], 0.25, 1); printf ("it=%d\\n", it); clear x',
           "it=2", 30)
interrupted("n = 3e7; x = rand (n, 1); c = [1:n; 1:n]", "m = pairsift (x, c)", "m")
text = run('m = pairsift ([0.9; 0.9; 0.5; 0.8], [1 1 2 3; 1 2 2 1]); '
           'printf ("m=%s\\n", mat2str (m)); clear x c', "m=[1;3]", 30)
interrupted("X = rand (64, 1e6) * 0.3", "P = ballcast_columns (X, 0.5, 1, 1)", "P")
text = run('[P, it] = ballcast_columns ([2 0.1; 0.5 0; 0 0], 0.5, 1); '
           'printf ("it=%s\\n", mat2str (it))', "it=[1 0]", 30)
interrupted("D1 = round (255 * rand (2e4, 128)); D2 = D1(end:-1:1, :)",
            "[x, c] = pairsift_candidates (D1, D2, 2, \"threads\", 1)", "x")
text = run('[x, c] = pairsift_candidates ([0 0; 10 10; 20 0], [10 11; 0 1; 50 50], 1); '
           'printf ("c=%s\\n", mat2str (c)); clear D1 D2', "c=[1 2 3;2 1 1]", 30)
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
os.unlink(inputrc.name)
print("Ctrl-C: every interrupted call left Octave ready")
