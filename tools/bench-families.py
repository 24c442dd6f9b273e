#!/usr/bin/env python3
"""Builds every hostile family at four sizes (each twice the one before), runs
the command line on each input and prints time, peak memory and output size,
with the growth from the first size to the last (x8).

    tools/bench-families.py [--build DIR] [--timeout SECONDS] [--work DIR] [FAMILY ...]

DIR is a build tree holding app/ardenmere-cli and tools/ardenmere-hostile
(default build-bench). A run that takes longer than the timeout (default 120 s)
is stopped and shown as such. FAMILY numbers pick families (default all).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, timeout, cwd):
    """Wall seconds, peak resident bytes, exit status and last status line of a command."""
    start = time.monotonic()
    with open(os.path.join(cwd, "stdout"), "wb") as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, cwd=cwd)
    timed_out = False
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            break
        if time.monotonic() - start > timeout:
            child.send_signal(signal.SIGKILL)
            pid, status, usage = os.wait4(child.pid, 0)
            timed_out = True
            break
        time.sleep(0.01)
    seconds = time.monotonic() - start
    with open(os.path.join(cwd, "stdout"), "rb") as out:
        lines = out.read().decode("utf-8", "replace").splitlines()
    last = lines[-1] if lines else ""
    return seconds, usage.ru_maxrss * 1024, timed_out, os.waitstatus_to_exitcode(status), last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--work", default=None)
    parser.add_argument("families", nargs="*", type=int)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = os.path.join(build, "app", "ardenmere-cli")
    hostile = os.path.join(build, "tools", "ardenmere-hostile")
    listing = subprocess.run([hostile, "--list"], check=True, capture_output=True, text=True)
    families = []
    for line in listing.stdout.splitlines():
        index, first, option, unit, name = line.split("\t")
        if not args.families or int(index) in args.families:
            families.append((int(index), int(first), option, unit, name))

    work = tempfile.mkdtemp(prefix="ardenmere-families-", dir=args.work)
    print("| family | n | s | peak MB | output MB | result |")
    print("|---|---|---|---|---|---|")
    growth = []
    try:
        for index, first, option, unit, name in families:
            figures = []
            for step in range(4):
                n = first << step
                folder = os.path.join(work, f"{index}-{n}")
                subprocess.run([hostile, str(index), str(n), os.path.join(ROOT, "Data"), folder],
                               check=True)
                output = os.path.join(folder, "out.rvg")
                command = [cli, "--data", os.path.join(folder, "Data")]
                if option == "--check-data":
                    command.append("--check-data")
                else:
                    if option == "--report":
                        command += ["--report", os.path.join(folder, "report.txt")]
                    command += [os.path.join(folder, "save.rvg"), output]
                seconds, peak, timed_out, code, last = run(command, args.timeout, folder)
                size = os.path.getsize(output) if os.path.exists(output) else 0
                result = f"stopped after {args.timeout:.0f} s" if timed_out else last
                print(f"| {name} | {n} {unit} | {seconds:.2f} | {peak / 1e6:.0f} | "
                      f"{size / 1e6:.1f} | {result} |", flush=True)
                figures.append((seconds, peak, size, timed_out))
                shutil.rmtree(folder, ignore_errors=True)
            (t0, m0, s0, _), (t3, m3, s3, late) = figures[0], figures[-1]
            growth.append((name, t3 / t0, m3 / m0, s3 / s0 if s0 else 0.0, late))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n| family | time x8 | peak memory x8 | output x8 |")
    print("|---|---|---|---|")
    for name, time_growth, memory_growth, size_growth, late in growth:
        mark = " (at least; stopped)" if late else ""
        print(f"| {name} | {time_growth:.1f}{mark} | {memory_growth:.1f} | {size_growth:.1f} |")


if __name__ == "__main__":
    sys.exit(main())
