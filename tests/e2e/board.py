"""What the board says and writes, read back: the greeting, the end of a run with its replay,
the note files and the length of a voice cue."""
import re
import time

from expect import check, wait_until

TRAILER = ["To order additional images call or write:", "TALVIR MultiMedia"]


def voc_seconds(path):
    """How long a Creative Voice File sounds: its sound, continuation and silence blocks."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return 0.0
    if len(data) < 26 or not data.startswith(b"Creative Voice File\x1a"):
        return 0.0
    pos, seconds, rate = data[20] | data[21] << 8, 0.0, 0.0
    while pos + 4 <= len(data) and data[pos] != 0:
        kind, size = data[pos], data[pos + 1] | data[pos + 2] << 8 | data[pos + 3] << 16
        body = data[pos + 4:pos + 4 + size]
        if kind == 1 and len(body) >= 2:
            rate = 1000000.0 / (256 - body[0])
            seconds += (len(body) - 2) / rate
        elif kind == 2 and rate:
            seconds += len(body) / rate
        elif kind == 3 and len(body) >= 3:
            seconds += ((body[0] | body[1] << 8) + 1) / (1000000.0 / (256 - body[2]))
        elif kind == 9 and len(body) >= 12:
            rate = float(body[0] | body[1] << 8 | body[2] << 16 | body[3] << 24)
            frame = max(1, body[4] // 8) * max(1, body[5])
            if rate:
                seconds += (len(body) - 12) / frame / rate
        pos += 4 + size
    return seconds


STAMP = re.compile(rb" [ 12]\d:[ 0-5]\d\r\n\Z")


def check_note_file(session, number, text):
    """The note file: the text as typed with CR LF line ends, then " hh:mm" and CR LF."""
    data = session.note_file(number)
    body = text.replace("\n", "\r\n").encode()
    check(data.startswith(body), "mess%d.txt is %r, expected it to start with %r"
          % (number, data, body))
    check(STAMP.match(data[len(body):]), "mess%d.txt has no time stamp line: %r" % (number, data))
    hour, minute = int(data[len(body) + 1:len(body) + 3]), int(data[len(body) + 4:len(body) + 6])
    # The local time the editor opened: when the note was first seen, or a minute before.
    if number < len(session.note_times):
        seen = session.note_times[number]
        allowed = [time.localtime(seen - back)[3:5] for back in (0, 60)]
        check((hour, minute) in allowed, "mess%d.txt stamped %02d:%02d, the note opened at %s"
              % (number, hour, minute, allowed[0]))


def replay_lines(data, number):
    """What the replay writes for one note file, as lines with the tab indent stripped."""
    out, letter = "\nMESSAGE #%d:\n\t" % number, 0
    for ch in data.decode("latin-1").replace("\r\n", "\n"):
        if ch == " " and letter > 24:
            out += "\n\t"
            letter = 0
        elif ch == "\n":
            out += "\n\t"
        else:
            out += ch
            letter += 1
    return [line.strip() for line in out.split("\n") if line.strip()]


def check_replay(pane, note_bytes):
    """Every note in the terminal in order, wrapped as the replay wraps, prompts between."""
    lines = [line.strip() for line in pane.split("\n") if line.strip()]
    pos = 0
    for i, data in enumerate(note_bytes):
        for want in replay_lines(data, i + 1):
            while pos < len(lines) and lines[pos] != want:
                pos += 1
            check(pos < len(lines), "replay line %r missing from the terminal" % want)
            pos += 1
        if i + 1 < len(note_bytes):
            check("Press key for next message..." in lines[pos:pos + 2],
                  "no prompt after message #%d" % (i + 1))
    for want in TRAILER:
        check(any(want in line for line in lines[pos:]), "trailer line %r missing" % want)


def greet(session, owner=None):
    session.wait_pane("Do you want to leave a message? (y/n)")
    if owner is None:
        session.send_terminal_text("n")
        return
    session.send_terminal_text("y")
    session.wait_pane("Enter up to 30 characters:")
    session.send_terminal_text(owner)
    session.send_terminal("Enter")


def type_note(session, text):
    """From a slide: Escape, and once the note is open a visitor types text on it; the note
    showing it. session.seen: when the note opened."""
    session.key("Escape")
    session.wait_note()
    opened = session.seen
    session.type(text)
    note = session.wait_note_shows(text)
    session.seen = opened
    return note


def end_run(session, notes):
    """Any key but Escape; the replay of every note with a key per prompt; exit status 0."""
    session.key("q")
    for i in range(len(notes) - 1):
        wait_until(lambda: session.pane().count("Press key for next message...") > i,
                   "prompt %d" % (i + 1))
        session.send_terminal_text(" ")
    session.wait_pane(TRAILER[1])
    check(session.status() == 0, "exit status not 0")
    session.check_terminal_restored()
    check_replay(session.pane(), [session.note_file(i) for i in range(len(notes))])


