#!/usr/bin/env python3
"""The run ended from outside: the window closed, SIGTERM, the terminal or the X server gone.
A note being typed is saved and the terminal is itself again."""
import os
import signal
import subprocess
import sys

import driver
from board import check_note_file, greet, type_note
from driver import Session
from expect import check, wait_until


def interrupted_note(opts, interrupt, status):
    """A visitor half way through a note when the run is ended from outside: the note so far
    is saved, the program ends in order with this status and the terminal is itself again."""
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        type_note(s, "half a no")
        interrupt(s)
        check(s.status() == status, "exit status not %d" % status)
        s.check_terminal_restored()
        check_note_file(s, 0, "half a no")
        check(s.program_pid() is None, "marvilon still running")


def interrupted_slides(opts, interrupt, status):
    """The run ended from outside during the slides: it ends in order with this status, the
    window goes and the terminal is itself again."""
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        interrupt(s)
        check(s.status() == status, "exit status not %d" % status)
        s.check_terminal_restored()
        wait_until(s.window_gone, "the window to close")


def sigterm(s):
    pid = s.program_pid()
    check(pid, "marvilon not found")
    os.kill(pid, signal.SIGTERM)


def scenario_window_close(opts):
    check(opts.wm_delete, "no e2e_wm_delete helper built")

    def close(s):
        subprocess.run([opts.wm_delete, s.window_id], env=s.x_env(), check=True)
    interrupted_note(opts, close, 0)


def destroy_window(s):
    """Another program destroys the window (no close request): the run ends as on a close, with
    no X error printed."""
    s.xdotool("windowclose", s.window_id)
    s.status()
    check("X Error" not in s.pane(), "an X error was printed")


def scenario_window_destroyed_note(opts):
    interrupted_note(opts, destroy_window, 0)


def scenario_window_destroyed_slides(opts):
    interrupted_slides(opts, destroy_window, 0)


def scenario_sigterm_note(opts):
    interrupted_note(opts, sigterm, 128 + signal.SIGTERM)


def scenario_display_lost(opts):
    """The X server goes away mid-note (the desktop session ended): the note is saved and the
    board ends in order, with status 1."""
    def stop_x(s):
        os.killpg(s.xvfb.pid, signal.SIGTERM)
        s.xvfb.wait()
    interrupted_note(opts, stop_x, 1)


def scenario_sigterm_slides(opts):
    interrupted_slides(opts, sigterm, 128 + signal.SIGTERM)


def scenario_hangup_note(opts):
    """The terminal goes away (the owner's session closed) while a visitor types: the note so far
    is saved and the board ends."""
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        type_note(s, "cut off")
        pid = s.program_pid()
        check(pid, "marvilon not found")
        s.tmux("kill-server")
        s.wait_ended(pid)
        check_note_file(s, 0, "cut off")


if __name__ == "__main__":
    sys.exit(driver.main(globals()))
