#!/usr/bin/python3
"""Runs a command in a session of its own and samples, every few milliseconds,
the memory of every process in that session (a batch and all its workers, or
GNU parallel and its jobs, which it puts in process groups of their own): the peak of the summed proportional set
size (Pss, shared pages divided among their users) and of the summed resident
set size (Rss, shared pages counted in each process). Sampling can miss a peak
shorter than the interval and so gives a lower bound; the command's output is
discarded.

Usage: bench/peak_memory.py [--interval MS] -- command [arguments...]
Prints: peak_pss_kib peak_rss_kib most_processes samples
"""
import os
import subprocess
import sys
import time


def session_members(session):
    members = []
    for entry in os.listdir('/proc'):
        # The session's processes were started after its leader, so they have
        # higher ids (until the ids wrap around): the others need no reading.
        if not entry.isdigit() or int(entry) < session:
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:  # after the command: state, ppid, pgrp, session
            members.append(entry)
    return members


def memory_kib(pid):
    pss = rss = 0
    try:
        with open(f'/proc/{pid}/smaps_rollup') as rollup:
            for line in rollup:
                if line.startswith('Pss:'):
                    pss = int(line.split()[1])
                elif line.startswith('Rss:'):
                    rss = int(line.split()[1])
    except OSError:  # gone meanwhile
        pass
    return pss, rss


def main(argv):
    interval = 0.005
    if len(argv) > 2 and argv[0] == '--interval':
        interval = float(argv[1]) / 1000
        argv = argv[2:]
    if not argv or argv[0] != '--' or len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    child = subprocess.Popen(argv[1:], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    peak_pss = peak_rss = most = samples = 0
    while child.poll() is None:
        total_pss = total_rss = 0
        members = session_members(child.pid)
        for pid in members:
            pss, rss = memory_kib(pid)
            total_pss += pss
            total_rss += rss
        peak_pss = max(peak_pss, total_pss)
        peak_rss = max(peak_rss, total_rss)
        most = max(most, len(members))
        samples += 1
        time.sleep(interval)
    print(peak_pss, peak_rss, most, samples)
    return 0 if child.returncode == 0 else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
