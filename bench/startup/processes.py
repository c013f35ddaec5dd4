"""The processes of one program run: the process started and all it starts in turn (the engine's
web and network processes, the sandbox's helpers), as /proc shows them."""

import collections
import os
import subprocess
import time


def children():
    """pid -> child pids, for every process there is now."""
    tree = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The name in parentheses may hold spaces and parentheses; the fields after it do not.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree[ppid].append(int(entry))
    return tree


def descendants(pid):
    """pid and every process below it."""
    tree = children()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(tree.get(p, ()))
    return found


def kind(pid, root):
    """What a process of the run is: "ui" (the one started), "web", "network", or its name."""
    if pid == root:
        return "ui"
    try:
        with open("/proc/%d/comm" % pid) as f:
            name = f.read().strip()
    except OSError:
        return "gone"
    # The kernel keeps the first 15 characters of a program's name.
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network",
            "WebKitGPUProces": "gpu"}.get(name, name)


def cpu_ms(pid):
    """The processor time the live threads of a process have used so far, in milliseconds (the
    scheduler's own count, in nanoseconds, not the 10 ms ticks of /proc/PID/stat)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:  # the thread has ended meanwhile
            pass
    return total / 1e6


def end(process, pids):
    """Ends the started process and waits until the processes of its run are gone too, so that
    none of them shares pages or processor time with the next run."""
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in pids):
        time.sleep(0.05)
