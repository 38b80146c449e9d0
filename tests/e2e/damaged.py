#!/usr/bin/env python3
"""Files the board reads that are missing or damaged: it says what it says, shows what it can
and loses no note."""
import os
import random
import sys

import driver
from board import check_note_file, end_run, greet, type_note
from driver import Session
from expect import check


def scenario_damaged_files(opts):
    """Every file the board reads damaged at once: a library cut short, a bank and a MIDI file
    of noise, an empty cue, a cue of noise, one cut in half and one too large. The board says
    what it says of a missing bank, shows what it can, takes a note and ends as always."""
    noise = random.Random(1994)

    def junk(size):
        return bytes(noise.randrange(256) for _ in range(size))

    def damage(directory):
        def write(name, data):
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)

        def original(name):  # b"" where the demo content lacks the file
            path = os.path.join(opts.demo, name)
            if not os.path.exists(path):
                return b""
            with open(path, "rb") as f:
                return f.read()
        library = original("marvilon.fgi")
        write("marvilon.fgi", library[:len(library) * 55 // 100])
        write("KAP.IBK", junk(100))
        write("demo.mid", b"MThd" + junk(3000))
        write("message.voc", b"")
        write("comingup.voc", junk(5000))
        tank = original("tankyou.voc")
        write("tankyou.voc", tank[:len(tank) // 2])
        write("mailbox.voc", (original("mailbox.voc") * 4)[:70000])
        if os.path.exists(os.path.join(directory, "bye.voc")):
            os.remove(os.path.join(directory, "bye.voc"))

    with Session(opts, args=["demo.mid"], prepare=damage) as s:
        s.wait_pane("Unable to find KAP.IBK -- midi sounds better with this.")
        s.send_terminal_text("k")
        greet(s)
        s.find_window()
        # Slides, or a picture that cannot be shown and the board waiting for a key: the window
        # keeps Escape until the board reads it, in either.
        type_note(s, "still here")
        s.key("Escape")
        s.wait_file("mess0.txt")
        check_note_file(s, 0, "still here")
        end_run(s, ["still here"])


def scenario_no_library(opts):
    with Session(opts, files=[f for f in driver.DEMO_FILES if f != "marvilon.fgi"]) as s:
        s.wait_pane("Sorry, unable to locate or open marvilon.fgi")
        check(s.status() == 1, "exit status not 1")
        check("Do you want" not in s.pane(), "greeting without a library")
        s.check_terminal_restored()


if __name__ == "__main__":
    sys.exit(driver.main(globals()))
