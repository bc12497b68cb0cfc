"""Process bookkeeping: every process the harness starts is ended by its id."""

import os
import signal
import subprocess
import time


def descendants(pid):
    """Ids of every live process below `pid` (children, grandchildren, ...)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # The command name is in parentheses and may itself hold spaces or parentheses.
        rest = stat[stat.rfind(")") + 2:].split()
        ppid = int(rest[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().decode(errors="replace")
        return state[state.rfind(")") + 2] != "Z"
    except OSError:
        return False


def end_pids(pids, grace=3.0):
    """SIGTERM each id, then SIGKILL those still running after `grace` seconds."""
    pids = [p for p in pids if alive(p)]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        time.sleep(0.02)
    for pid in pids:
        if alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def end_popen(proc, grace=3.0):
    """Ends a process this harness started, and everything it started in turn."""
    if proc is None:
        return
    if proc.poll() is None:
        below = descendants(proc.pid)
        end_pids([proc.pid], grace)
        end_pids(below, grace)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass


class Deadline:
    def __init__(self, seconds):
        self.seconds = seconds
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def passed(self):
        return time.monotonic() >= self.end


# A loaded or small machine (two cores rendering in software) can be several times slower than
# a developer's; waits that end as soon as their condition holds cost nothing for the margin.
TIME_SCALE = float(os.environ.get("KV_E2E_TIME_SCALE", "3"))


def wait_for(condition, timeout, what, interval=0.03):
    """Polls `condition` until it gives a true value, which it returns; fails after `timeout`
    (times TIME_SCALE)."""
    timeout *= TIME_SCALE
    deadline = Deadline(timeout)
    while True:
        value = condition()
        if value:
            return value
        if deadline.passed():
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)
