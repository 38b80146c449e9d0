#!/usr/bin/env python3
"""What the board sounds with: MIDI music through the FM synthesiser, with or without its
instrument bank, no synthesiser at all, and no songs (the slides then pause)."""
import os
import sys

import driver
from board import end_run, greet, type_note
from driver import DEMO_FILES, Session
from expect import check, check_span


def scenario_no_songs(opts):
    """Without songs each slide's interval is the pause of ten 9-tick waits (about 5 s), then
    the one-second dissolve and the next picture."""
    with Session(opts, args=["/s"]) as s:
        # Only a lower-case "y" asks for the owner's message.
        s.wait_pane("Do you want to leave a message? (y/n)")
        s.send_terminal_text("Y")
        s.find_window()
        check("Enter up to 30 characters:" not in s.pane(), "\"Y\" asked for a message")
        # Timed on what the screen shows: each slide complete, the first change of its
        # dissolve, the next slide complete.
        slides = s.watch_slides(3)
        for (shown, dissolving), (next_shown, _) in zip(slides, slides[1:]):
            check_span(shown, dissolving, 4.5, 5.5, "the pause")
            check_span(dissolving, next_shown, 0.8, 2.0, "the dissolve and the next picture")
        end_run(s, [])


def scenario_midi(opts):
    check(os.path.exists(os.path.join(opts.demo, "demo.mid")), "no demo.mid in the demo content")
    # The owner types 40 characters; the box under the caption shows the first 31, so it is
    # exactly as wide as the caption's.
    owner = "This message is far too long for its box"
    with Session(opts, args=["demo.mid"]) as s:
        greet(s, owner)
        check("KAP.IBK" not in s.pane(), "bank message although KAP.IBK is there")
        s.find_window()
        s.wait_slide(owner[:31])
        type_note(s, "music")
        s.key("Escape")
        s.wait_slide()
        end_run(s, ["music"])


def scenario_fm_off(opts):
    files = [f for f in DEMO_FILES if f != "KAP.IBK"]
    with Session(opts, env={"MARVILON_FM": "0"}, files=files) as s:
        # Without an FM synthesiser the bank is never asked for.
        greet(s)
        check("KAP.IBK" not in s.pane(), "bank message without an FM synthesiser")
        s.find_window()
        s.wait_slide()
        type_note(s, "speaker")
        s.key("Escape")
        s.wait_slide()
        end_run(s, ["speaker"])


def scenario_no_bank(opts):
    files = [f for f in DEMO_FILES if f != "KAP.IBK"]
    with Session(opts, files=files) as s:
        s.wait_pane("Unable to find KAP.IBK -- midi sounds better with this.")
        s.wait_pane("Press any key to continue.")
        check("Do you want" not in s.pane(), "greeting before the key")
        s.send_terminal_text("k")
        greet(s)
        s.find_window()
        s.wait_slide()
        end_run(s, [])


if __name__ == "__main__":
    sys.exit(driver.main(globals()))
