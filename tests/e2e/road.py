#!/usr/bin/env python3
"""The visitor's road: a slide, Escape, the note typed in the window or the terminal, saved,
the slides back, and the replay at the end of the run."""
import os
import sys
import time

import driver
from board import check_note_file, check_replay, end_run, greet, TRAILER, type_note, \
    voc_seconds
from driver import Session
from expect import check, check_span, deadline, slow
from screen import check_composition


def scenario_whole_road(opts):
    owner = "Back at five"
    with Session(opts) as s:
        greet(s, owner)
        s.find_window()
        frame, (cx, cy) = s.wait_slide(owner)
        files_at_first_slide = s.open_files()
        s.shot("slide")
        check(cx + 280 < frame.width and cy + 64 < frame.height, "caption off the screen")
        check_composition(frame, cx, cy, s.textht, owner)

        # Escape on the slide still at rest (the checks above take time, and a slide ends by
        # itself after its pause): the change that follows is its dissolve.
        while True:
            at_rest = time.monotonic()
            if s.screenshot().data == frame.image.data:
                break
            frame, _ = s.wait_slide(owner)
        s.key("Escape")
        dissolving = s.wait_changed(frame.image, since=at_rest)
        note = s.wait_note()
        # The slide dissolves (about a second), then "comingup.voc" sounds to its end before
        # the note opens.
        cue_s = voc_seconds(os.path.join(s.dir, "comingup.voc"))
        check_span(dissolving, s.seen, 0.7 + 0.9 * cue_s, 1.6 + 1.1 * cue_s,
                   "the dissolve and the %.1f s of comingup.voc" % cue_s)
        left, right, top, bottom = note.extent()
        check((left, right, top, bottom) == (219, 418, 139, 338),
              "note at %s, not 200 x 200 at the centre (219, 139)" % ((left, right, top, bottom),))
        check(abs(left - (frame.width - 1 - right)) <= 2 and abs(top - (frame.height - 1 - bottom)) <= 2,
              "note not centred")
        # Line 1 "Hi", Enter; line 2 wraps inside "sunny" (its 24th character), so the
        # unfinished word moves to line 3; "x" rubbed out there.
        s.type("Hi")
        s.key("Return")
        s.type("hello world it is a sunny")
        s.type("x")
        s.key("BackSpace")
        s.type(" day")
        first = "Hi\nhello world it is a sunny day"
        s.wait_note_shows(first)
        s.shot("note")
        saved = s.wait_file("mess0.txt", since=s.key("Escape"))
        check_note_file(s, 0, first)
        # The note dissolves to its ink, then "tankyou.voc" and "mailbox.voc" sound before the
        # slides.
        dissolved = s.wait_plain(note.ink)
        check_span(saved, dissolved, 0.7, 1.6, "the note's dissolve")
        frame, (cx, cy) = s.wait_slide(owner)
        check_composition(frame, cx, cy, s.textht, owner)
        cues_s = sum(voc_seconds(os.path.join(s.dir, c)) for c in ("tankyou.voc", "mailbox.voc"))
        check_span(dissolved, s.seen, 0.9 * cues_s, 0.6 + 1.1 * cues_s,
                   "the %.1f s of tankyou.voc and mailbox.voc" % cues_s)
        second = "second visitor"
        type_note(s, second)
        s.key("Escape")
        s.wait_slide(owner)
        check_note_file(s, 1, second)
        # Notes, cues and slides leave no file open behind them.
        check(s.open_files() == files_at_first_slide, "open files changed from %s to %s"
              % (files_at_first_slide, s.open_files()))
        end_run(s, [first, second])


def scenario_terminal_keys(opts):
    """Keys typed in the terminal reach the board as well as the window's: Escape alone opens
    a note, Ctrl-C is ignored, the Left arrow's escape sequence rubs out, Escape ends the note,
    a key ends the run."""
    with Session(opts, args=["/s"]) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        s.send_terminal("Escape")
        s.wait_note()
        # Ctrl-C is one more key the note ignores, not a way for a visitor to end the board.
        s.send_terminal("C-c")
        s.key("ctrl+c")
        # Each key is seen on the note before the next is sent: the terminal's bytes arrive
        # one key at a time, as a person types them.
        s.send_terminal_text("from the terminalx")
        s.wait_note_shows("from the terminalx")
        s.send_terminal("Left")
        s.wait_note_shows("from the terminal")
        s.send_terminal_text("!")
        s.wait_note_shows("from the terminal!")
        s.send_terminal("Escape")
        s.wait_slide()
        check_note_file(s, 0, "from the terminal!")
        s.send_terminal_text("x")
        s.wait_pane(TRAILER[1])
        check(s.status() == 0, "exit status not 0")
        s.check_terminal_restored()
        check_replay(s.pane(), [s.note_file(0)])


def scenario_visitors_in_a_row(opts):
    """An impatient visitor types while the slide still dissolves: no key is lost. The next one
    presses Escape while the thank-you cues sound: a second note opens without a slide between."""
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        s.key("Escape")
        s.type("quick typist")
        note = s.wait_note()
        s.key("Escape")
        # The note is saved and dissolves to its ink colour; "tankyou.voc" and "mailbox.voc"
        # sound on that plain screen.
        s.wait_file("mess0.txt")
        s.wait_plain(note.ink)
        s.key("Escape")
        note = s.wait_note()
        # Nothing on it but the cursor in the first cell (whose box reaches into the second).
        check(not any(note.cell_ink(c, 0) for c in range(2, 24)), "the second note is not empty")
        # Letters outside ASCII have no place on the note (its font and file hold 32-126): they
        # are left out, and nothing else of the note suffers.
        s.type("right après")
        s.key("Escape")
        s.wait_slide()
        check_note_file(s, 0, "quick typist")
        check_note_file(s, 1, "right aprs")
        end_run(s, ["quick typist", "right aprs"])


def scenario_note_left_open(opts):
    """A visitor types a little and walks away: about five minutes after it opened the note
    closes by itself, is saved, and the slides come back."""
    slow(5)
    with Session(opts, args=["/s"]) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        type_note(s, "back soon")
        opened = s.seen
        saved = s.wait_file("mess0.txt", since=opened.after, timeout_s=deadline(420))
        check_span(opened, saved, 290, 310, "the note left open")
        check_note_file(s, 0, "back soon")
        s.wait_slide()
        end_run(s, ["back soon"])


if __name__ == "__main__":
    sys.exit(driver.main(globals()))
