"""Ctrl-C at Octave's prompt: a long pairsift, ballcast or ballcast_columns
call, interrupted a quarter of the way through, leaves Octave ready at once,
its output unassigned and the rest of the line skipped; the next call is
right.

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

# How long after Ctrl-C the prompt may take to come back; a busy machine
# is allowed some slack.
READY_WITHIN = 5.0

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
    """Times `call` (which assigns `name`) once through, then runs it again
    and presses Ctrl-C `at` of that time in (or `seconds` in); checks how
    Octave comes back (only reports it, unless `strict`), and returns how
    long it took to be ready."""
    run(setup + '; disp (["set" "up"])', "setup", 300)
    text = run('tic; %s; printf ("took %%.3f s\\n", toc); clear %s; disp (["tim" "ed"])'
               % (call, name), "timed", 300)
    whole = float(text.split("took ")[-1].split(" s")[0])
    # On a busy machine the call can run faster than when it was timed and
    # end before Ctrl-C comes: then it is run again, Ctrl-C pressed sooner.
    for attempt in range(3):
        os.write(fd, (call + '; disp (["fin" "ished"])\n').encode())
        wait = seconds if seconds is not None else max(0.1, whole * at)
        wait = max(0.05, wait / 2 ** attempt)
        time.sleep(wait)
        pressed = time.time()
        os.write(fd, b"\x03")
        # The prompt, and what came before it.
        text = wait_for(b"> ", 60)
        took = time.time() - pressed
        if "finished" not in text:
            break
        if not strict:
            print("%s: Ctrl-C %.2f s in came after the call's end" % (call, wait))
            return None
        print("%s: the call ended before Ctrl-C %.2f s in; again, sooner" % (call, wait))
        run('clear %s; disp (["clea" "red"])' % name, "cleared", 30)
    else:
        sys.exit("%s: the call ran to its end three times" % call)
    if took > READY_WITHIN:
        sys.exit("%s: Octave was ready %.1f s after Ctrl-C" % (call, took))
    text = run('printf ("assigned=%d\\n", exist ("' + name + '")); disp (["do" "ne"])',
               "done", 30)
    if "assigned=0" not in text and not strict:
        print("%s: Ctrl-C %.2f s in came as Octave took the result; %s assigned"
              % (call, wait, name))
        return None
    if "assigned=0" not in text:
        sys.exit("%s: %s was assigned:\n%s" % (call, name, text))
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
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
os.unlink(inputrc.name)
print("Ctrl-C: every interrupted call left Octave ready")
