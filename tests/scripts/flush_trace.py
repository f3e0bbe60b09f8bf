#!/usr/bin/env python3
"""Whether every download is on the disk before its name is.

  flush_trace.py run [--tests N] PROGRAM [ARG...]
                                        traces PROGRAM (and its threads) with strace; with
                                        --tests, PROGRAM is a test program that must report
                                        N tests passed (a filter that lost a test fails)
  flush_trace.py check LOG              reads a log of `strace -f -y` in the form `run` writes
  flush_trace.py self-test              the checker against made-up logs

A temporary download file ("*.part") renamed to a name that is not one must have been
flushed after its last write and before the rename: an fsync or fdatasync of a descriptor
of it, or a syncfs, begun after that write ended and ended before the rename began. A
rename before that can leave the game file empty after a power cut.

`run` fails when PROGRAM fails, when no download was renamed at all (the trace would prove
nothing) or when one was renamed unflushed; it exits 77 (a skip) when strace cannot trace
here.
"""

import os
import re
import subprocess
import sys
import tempfile

SKIPPED = 77
TRACED = "write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,syncfs,rename,renameat,renameat2"

LINE = re.compile(r"^(\d+) +(.*)$")
CALL = re.compile(r"^(\w+)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
FD_PATH = re.compile(r"^-?\d+<([^>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
RESULT = re.compile(r"\)\s+=\s+(-?\d+)")

WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
FILE_FLUSHES = {"fsync", "fdatasync"}
RENAMES = {"rename", "renameat", "renameat2"}


def is_part(path):
    return path.endswith(".part")


def succeeded(text):
    found = RESULT.search(text)
    return found is not None and int(found.group(1)) >= 0


class Checker:
    """Reads the calls in log order; a call may arrive in two pieces (unfinished, resumed)."""

    def __init__(self):
        self.step = 0
        self.pending = {}  # pid -> (name, arguments, step it began)
        self.last_write = {}  # path -> step its last write ended
        self.flushed = {}  # path -> whether a flush covers its last write
        self.renamed = 0
        self.faults = []

    def feed(self, line):
        line = line.rstrip("\n")
        matched = LINE.match(line)
        if not matched:
            return
        pid, rest = matched.groups()
        self.step += 1
        resumed = RESUMED.match(rest)
        if resumed:
            if pid not in self.pending:
                return
            name, arguments, began = self.pending.pop(pid)
            self.ended(name, arguments, arguments + resumed.group(2), began)
            return
        call = CALL.match(rest)
        if not call:
            return
        name, arguments = call.groups()
        if arguments.endswith("<unfinished ...>"):
            self.pending[pid] = (name, arguments, self.step)
            self.began(name, arguments)
            return
        self.began(name, arguments)
        self.ended(name, arguments, arguments, self.step)

    def began(self, name, arguments):
        if name not in RENAMES:
            return
        paths = QUOTED.findall(arguments)
        if len(paths) < 2 or not is_part(paths[0]) or is_part(paths[1]):
            return
        source, target = paths[0], paths[1]
        self.renamed += 1
        if source in self.last_write and not self.flushed.get(source, False):
            self.faults.append(f"{source} renamed to {target} before a flush of its bytes")
        self.last_write.pop(source, None)
        self.flushed.pop(source, None)

    def ended(self, name, arguments, whole, began):
        if not succeeded(whole):
            return
        fd = FD_PATH.match(arguments)
        if name in WRITES and fd:
            self.last_write[fd.group(1)] = self.step
            self.flushed[fd.group(1)] = False
        elif name in FILE_FLUSHES and fd:
            path = fd.group(1)
            if self.last_write.get(path, began) < began:
                self.flushed[path] = True
        elif name == "syncfs":
            for path, wrote in self.last_write.items():
                if wrote < began:
                    self.flushed[path] = True


def check(lines):
    checker = Checker()
    for line in lines:
        checker.feed(line)
    return checker


def strace_works(workdir):
    log = os.path.join(workdir, "probe.log")
    probe = subprocess.run(["strace", "-f", "-qq", "-o", log, "true"], capture_output=True,
                           text=True, check=False)
    if probe.returncode != 0:
        print("skipped: strace cannot trace here: " + probe.stderr.strip())
        return False
    return True


def run(program, tests=None):
    with tempfile.TemporaryDirectory() as workdir:
        if not strace_works(workdir):
            return SKIPPED
        log = os.path.join(workdir, "trace.log")
        # LeakSanitizer cannot run under ptrace; the sanitizer tier's untraced runs of the
        # same tests look for leaks.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        traced = subprocess.run(["strace", "-f", "-qq", "-y", "-s", "0", "-e", "signal=none",
                                 "-e", "trace=" + TRACED, "-o", log, "--", *program],
                                check=False, capture_output=True, text=True, env=env)
        print(traced.stdout, end="")
        print(traced.stderr, end="", file=sys.stderr)
        if traced.returncode != 0:
            print(f"the traced program failed ({traced.returncode})")
            return 1
        passed = re.search(r"\[  PASSED  \] (\d+) tests?\.", traced.stdout)
        if tests is not None and (passed is None or int(passed.group(1)) != tests):
            print(f"the traced program did not pass {tests} tests")
            return 1
        with open(log, encoding="utf-8", errors="replace") as trace:
            return report(check(trace))


def report(checker):
    for fault in checker.faults:
        print(fault)
    if checker.renamed == 0:
        print("no download was renamed into place: the trace proves nothing")
        return 1
    print(f"{checker.renamed} downloads renamed into place, {len(checker.faults)} unflushed")
    return 1 if checker.faults else 0


PART = "/g/.dl/ab.1.part"
WRITE = f'1 write(5<{PART}>, ""..., 10) = 10'
WRITE2 = f'2 write(5<{PART}>, ""..., 10) = 10'
RENAME = f'1 rename("{PART}", "/g/a.txt") = 0'
FSYNC = f"1 fsync(5<{PART}>) = 0"
SYNCFS = "1 syncfs(7</g>) = 0"

# (what, log, whether a fault is found)
CASES = [
    ("renamed right after its write", [WRITE, RENAME], True),
    ("fsync of its descriptor between", [WRITE, FSYNC, RENAME], False),
    ("fdatasync of its descriptor between", [WRITE, f"1 fdatasync(5<{PART}>) = 0", RENAME], False),
    ("a syncfs between", [WRITE, SYNCFS, RENAME], False),
    ("a write after the flush", [WRITE, FSYNC, WRITE, RENAME], True),
    ("a failed fsync", [WRITE, f"1 fsync(5<{PART}>) = -1 EIO (Input/output error)", RENAME], True),
    ("a flush of another file", [WRITE, "1 fsync(6</g/.dl/cd.1.part>) = 0", RENAME], True),
    ("a syncfs that began before the write ended",
     ["2 syncfs(7</g> <unfinished ...>", WRITE, "2 <... syncfs resumed>) = 0", RENAME], True),
    ("a write that ends while the fsync runs",
     ["1 fsync(5</g/.dl/ab.1.part> <unfinished ...>", f'2 write(5<{PART}> <unfinished ...>',
      "1 <... fsync resumed>) = 0", "2 <... write resumed>, \"\"..., 10) = 10", RENAME], True),
    ("a rename that ends after the flush began",
     [WRITE, f'1 rename("{PART}", "/g/a.txt" <unfinished ...>', "2 syncfs(7</g>) = 0",
      "1 <... rename resumed>) = 0"], True),
    ("a part kept as a seed is no rename into place",
     [WRITE, f'1 rename("{PART}", "/g/.dl/ab.1.seed.part") = 0'], False),
    ("a flushed part renamed, then written anew and renamed unflushed",
     [WRITE, SYNCFS, RENAME, WRITE2, RENAME], True),
    ("renameat2 with folder descriptors",
     [WRITE, f'1 renameat2(AT_FDCWD</g>, "{PART}", AT_FDCWD</g>, "/g/a.txt", 0) = 0'], True),
]


def self_test():
    wrong = 0
    for what, log, faulty in CASES:
        checker = check(log)
        if bool(checker.faults) != faulty:
            print(f"wrong: {what}: faults {checker.faults}")
            wrong += 1
    print(f"{len(CASES) - wrong} of {len(CASES)} cases right")
    return 1 if wrong else 0


def main(argv):
    if len(argv) >= 5 and argv[1] == "run" and argv[2] == "--tests":
        return run(argv[4:], int(argv[3]))
    if len(argv) >= 3 and argv[1] == "run":
        return run(argv[2:])
    if len(argv) == 3 and argv[1] == "check":
        with open(argv[2], encoding="utf-8", errors="replace") as trace:
            return report(check(trace))
    if len(argv) == 2 and argv[1] == "self-test":
        return self_test()
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
