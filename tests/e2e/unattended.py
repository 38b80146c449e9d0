#!/usr/bin/env python3
"""The board left alone: started with nobody at the keyboard, started again in the same
directory, killed while a visitor types, given a file that is no file. Nothing holds it and no
note is lost."""
import glob
import os
import signal
import subprocess
import sys
import time

import driver
from board import STAMP, TRAILER, check_note_file, check_replay, end_run, type_note
from driver import Session
from expect import Skip, check, deadline, wait_until


def kept_notes(directory):
    """The note and recovery files of a run's directory, with their times, to start the next
    run among them."""
    kept = {}
    for path in glob.glob(os.path.join(directory, "mess*")):
        with open(path, "rb") as f:
            kept[os.path.basename(path)] = (f.read(), os.stat(path).st_mtime_ns)
    return kept


def put_back(kept):
    """A prepare step: the files of an earlier run in the new run's directory, as they were."""
    def prepare(directory):
        for name, (data, mtime_ns) in kept.items():
            path = os.path.join(directory, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, ns=(mtime_ns, mtime_ns))
    return prepare


def earlier_note(session, name="mess0.txt"):
    """The one folder of earlier-notes/ and the bytes of a note in it."""
    folders = glob.glob(os.path.join(session.dir, "earlier-notes", "*"))
    check(len(folders) == 1, "earlier-notes/ holds %s" % folders)
    with open(os.path.join(folders[0], name), "rb") as f:
        return f.read()


def leave_note(session, text):
    type_note(session, text)
    session.key("Escape")
    session.wait_file("mess0.txt")


def scenario_message_without_terminal(opts):
    """Started as at boot, `--message="Back at 3 pm"` with standard input from /dev/null: no
    question, the slides with the owner's box, and a visitor's note as always."""
    with Session(opts, args=["--message=Back at 3 pm"], stdin="/dev/null") as s:
        s.find_window()
        s.wait_slide(owner_text="Back at 3 pm")
        check("Do you want" not in s.pane(), "the greeting asked its question")
        leave_note(s, "saw your note")
        end_run(s, ["saw your note"])


def scenario_console_held_by_compositor(opts):
    """Started on tty1 under a kiosk compositor (`cage -- marvilon`), whose console nobody can
    type on or read while the compositor holds it: the greeting goes on without its answer, the
    visitors' notes are taken in the window, and after the owner's key there the replay runs
    through every note without waiting for a key on the console, and the board ends with status
    0, which ends the compositor."""
    check(opts.console_held, "no e2e_console_held helper built")
    held = {"LD_PRELOAD": opts.console_held,
            "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0"}
    with Session(opts, env=held) as s:
        s.find_window()
        s.wait_slide()
        notes = ["first at the desk", "second at the desk"]
        for number, text in enumerate(notes):
            type_note(s, text)
            s.key("Escape")
            s.wait_file("mess%d.txt" % number)
            s.wait_slide()
        s.key("q")
        s.wait_pane(TRAILER[1])
        check(s.status() == 0, "exit status not 0")
        check_replay(s.pane(), [s.note_file(i) for i in range(len(notes))])


def scenario_second_start_keeps_the_notes(opts):
    """`--no-message` with no terminal input: the slides, a note, and the window destroyed by
    another program ends the run with status 0. Started again among its files, the board moves
    that note, byte for byte, into earlier-notes/, takes its own and replays only its own."""
    with Session(opts, args=["--no-message"], stdin="/dev/null") as s:
        s.find_window()
        s.wait_slide()
        leave_note(s, "first visitor")
        s.wait_slide()
        s.xdotool("windowclose", s.window_id)
        check(s.status() == 0, "exit status not 0 after the window was destroyed")
        check("X Error" not in s.pane(), "an X error was printed")
        check_note_file(s, 0, "first visitor")
        first = s.note_file(0)
        kept = kept_notes(s.dir)

    with Session(opts, args=["--no-message"], stdin="/dev/null", prepare=put_back(kept)) as s:
        s.find_window()
        s.wait_pane("marvilon: 1 note of an earlier run moved to earlier-notes/")
        check(earlier_note(s) == first, "the first run's note changed on its way")
        check(not os.path.exists(os.path.join(s.dir, "mess0.txt")), "mess0.txt left in place")
        s.wait_slide()
        leave_note(s, "second visitor")
        end_run(s, ["second visitor"])
        check("first visitor" not in s.pane(), "the replay showed the earlier run's note")
        check(earlier_note(s) == first, "the first run's note was replaced")


def scenario_killed_while_typing(opts):
    """kill -9 while a visitor types: the text reached the recovery file within moments, and
    the next start keeps it as a note of the run that was killed."""
    with Session(opts, args=["--no-message"], stdin="/dev/null") as s:
        s.find_window()
        s.wait_slide()
        type_note(s, "half a no")
        recovery = os.path.join(s.dir, "mess0.rec")

        def saved():
            try:
                with open(recovery, "rb") as f:
                    return f.read().startswith(b"half a no")
            except OSError:
                return False
        # Two seconds after the last key at most, and some for a busy machine.
        wait_until(saved, "the note in its recovery file", deadline(5))
        pid = s.program_pid()
        check(pid, "marvilon not found")
        os.kill(pid, signal.SIGKILL)
        s.wait_ended(pid)
        check(not os.path.exists(os.path.join(s.dir, "mess0.txt")), "the note was saved")
        kept = kept_notes(s.dir)
        typed = kept["mess0.rec"][0]

    with Session(opts, args=["--no-message"], stdin="/dev/null", prepare=put_back(kept)) as s:
        s.wait_pane("(mess0.txt is the note it was typing when it ended)")
        check(earlier_note(s) == typed, "the recovered note is not the recovery file")
        check(STAMP.match(typed[len(b"half a no"):]), "no time stamp line: %r" % typed)
        check(not os.path.exists(os.path.join(s.dir, "mess0.rec")), "the recovery file stayed")
        s.find_window()
        s.wait_slide()
        s.key("q")
        check(s.status() == 0, "exit status not 0")
        check("MESSAGE #" not in s.pane(), "the earlier note was replayed")


def scenario_library_is_a_fifo(opts):
    """A FIFO named as the library: missing at once (it held open() for ever)."""
    def fifo(directory):
        library = os.path.join(directory, "marvilon.fgi")
        os.remove(library)
        os.mkfifo(library)
    with Session(opts, args=["--no-message"], stdin="/dev/null", prepare=fifo) as s:
        s.wait_pane("Sorry, unable to locate or open marvilon.fgi", deadline(5))
        check(s.status() == 1, "exit status not 1")


def scenario_screen_saver_held_off(opts):
    """Resting slides with nobody at the keyboard or the mouse for longer than the 30 s after
    which the window tells the X server (and the desktop) again that the screen is in use: the
    server's idle time, which its screen saver and the desktop's go by, is set back meanwhile,
    so the slides are not blanked."""
    if not opts.idle:
        raise Skip("e2e_idle was not built (no XScreenSaver library)")
    with Session(opts, args=["--no-message", "/s"], stdin="/dev/null") as s:
        s.find_window()
        s.wait_slide()
        time.sleep(45)
        done = subprocess.run([opts.idle], capture_output=True, text=True, env=s.x_env())
        check(done.returncode == 0, "e2e_idle failed: " + done.stderr)
        idle_ms = int(done.stdout)
        check(idle_ms < 38000, "the X server saw no sign of use for %d ms" % idle_ms)
        s.key("q")
        check(s.status() == 0, "exit status not 0")


if __name__ == "__main__":
    sys.exit(driver.main(globals()))
