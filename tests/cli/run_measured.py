#!/usr/bin/env python3
"""Runs a command and measures the CPU time it uses.

Usage: run_measured.py OUT COMMAND [ARG...]

Writes the command's process id to OUT.pid as soon as it runs (signals go
to it, not to this script) and, when it ends, the CPU time it used (user
and system, all its threads, in milliseconds) to OUT.cpu, and the bytes it
read through read calls (rchar of /proc/PID/io, all its threads) to OUT.io;
OUT.split holds the user and system parts of the CPU time, for messages.
Exits with the command's status, or 128 plus the signal that ended it.
"""
import os
import sys


def main():
    out, command = sys.argv[1], sys.argv[2:]
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    with open(out + ".pid.tmp", "w") as f:
        f.write("%d\n" % pid)
    os.rename(out + ".pid.tmp", out + ".pid")
    # The bytes read are counted once the command has ended and before it
    # is reaped.
    read_bytes = ""
    while True:
        try:
            os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
            break
        except InterruptedError:
            continue
    try:
        with open("/proc/%d/io" % pid) as f:
            read_bytes = dict(line.split(": ") for line in f.read().splitlines()).get("rchar", "")
    except OSError:
        pass
    with open(out + ".io", "w") as f:
        f.write(read_bytes.strip() + "\n")
    while True:
        try:
            _, status, usage = os.wait4(pid, 0)
            break
        except InterruptedError:
            continue
    with open(out + ".cpu.tmp", "w") as f:
        f.write("%d\n" % round(1000 * (usage.ru_utime + usage.ru_stime)))
    os.rename(out + ".cpu.tmp", out + ".cpu")
    with open(out + ".split", "w") as f:
        f.write("user %d ms, system %d ms\n" % (round(1000 * usage.ru_utime), round(1000 * usage.ru_stime)))
    sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))


main()
