"""What a scenario expects: checks that fail it, and waits for what a person would see, each
with one generous deadline, that also tell when the awaited thing happened."""
import os
import time


class Failure(Exception):
    pass


class Skip(Exception):
    """This scenario does not run here; the reason is its message."""


def slow(minutes):
    """A scenario that takes this many minutes of the board's own time runs only with
    MARVILON_E2E_SLOW=1 (tests/e2e/under-load sets it), so `make test` stays quick."""
    if os.environ.get("MARVILON_E2E_SLOW", "") in ("", "0"):
        raise Skip("takes %d minutes; MARVILON_E2E_SLOW=1 runs it" % minutes)


def check(condition, what):
    if not condition:
        raise Failure(what)


START = time.monotonic()


def log(*parts):
    print("[e2e %7.2fs]" % (time.monotonic() - START), *parts, flush=True)


# One step (a window, a slide, a note, a file, the end of the program) may take this long on a
# busy machine before the scenario gives up on it. E2E_DEADLINE_SCALE stretches every deadline
# for a machine slower still.
DEADLINE_S = 60.0


def deadline(seconds=DEADLINE_S):
    return seconds * float(os.environ.get("E2E_DEADLINE_SCALE", "1") or 1)


class Moment:
    """When something seen happened, as far as looking can tell: after `after` (the start of
    the last look that did not see it yet) and before `before` (the end of the look that saw
    it). Times are time.monotonic()."""

    def __init__(self, after, before):
        self.after, self.before = after, before

    def __repr__(self):
        return "[%.2f, %.2f]" % (self.after - START, self.before - START)


# The pace of looking. Every screenshot is work for the X server the board draws through: looks
# much more often than this slow the board's own dissolve on a busy machine.
LOOK_INTERVAL_S = 0.1


def wait_for(probe, what, timeout_s=None, interval_s=LOOK_INTERVAL_S, since=None):
    """Calls probe until it gives something true: that value and the Moment it became so.
    since: a time it cannot have been so yet (the key that causes it not yet sent). Failure
    once the deadline has passed."""
    limit = time.monotonic() + (timeout_s if timeout_s is not None else deadline())
    previous = float("-inf") if since is None else since
    while True:
        look = time.monotonic()
        value = probe()
        if value:
            return value, Moment(previous, time.monotonic())
        previous = look
        if time.monotonic() > limit:
            raise Failure("timed out waiting for %s" % what)
        time.sleep(interval_s)  # the pace of looking, not a guess at how long things take


def wait_until(probe, what, timeout_s=None, interval_s=LOOK_INTERVAL_S):
    return wait_for(probe, what, timeout_s, interval_s)[0]


def check_span(start, end, lo_s, hi_s, what):
    """The time from one Moment to a later one can have been in [lo_s, hi_s]: what the looks
    allow overlaps the range. Slow looks on a busy machine widen what they allow; a board that
    keeps time wrongly still falls outside."""
    shortest, longest = end.after - start.before, end.before - start.after
    log("%s took %.2f-%.2f s" % (what, max(shortest, 0.0), longest))
    check(longest >= lo_s and shortest <= hi_s, "%s took %.2f-%.2f s, not %.1f-%.1f s"
          % (what, max(shortest, 0.0), longest, lo_s, hi_s))
