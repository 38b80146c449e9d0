#!/usr/bin/env python3
"""The board end to end, as a person meets it: the real marvilon binary in a tmux-held
terminal, its window on a private Xvfb server, keys from xdotool and tmux, screenshots read
back through the geometry of what should be on them, note files read back byte for byte.

    e2e.py SCENARIO --marvilon BIN --demo DIR [--wm-delete BIN]

Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, tmux or xdotool on this machine).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
DEMO_FILES = ["marvilon.fgi", "KAP.IBK", "demo.mid",
              "message.voc", "comingup.voc", "tankyou.voc", "mailbox.voc", "bye.voc"]
CAPTION = "PRESS ESCAPE TO LEAVE A MESSAGE"
TRAILER = ["To order additional images call or write:", "TALVIR MultiMedia"]
AFTER_RUN = "END-OF-RUN"  # written by the shell once the board has ended


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def log(*parts):
    print("[e2e %7.2fs]" % (time.monotonic() - START), *parts, flush=True)


START = time.monotonic()


def wait_until(probe, timeout_s, what, interval_s=0.2):
    """Calls probe until it gives something true; that value, or Failure after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout_s, what))
        time.sleep(interval_s)


# ---------------------------------------------------------------------------------------------
# Screenshots: a PPM of the X root, sampled down to the emulated screen's own pixels.

class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]


def parse_ppm(blob):
    """A binary PPM (P6, maxval 255), header comments allowed."""
    tokens, pos = [], 0
    while len(tokens) < 4:
        while blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":
            pos = blob.index(b"\n", pos) + 1
            continue
        start = pos
        while not blob[pos:pos + 1].isspace():
            pos += 1
        tokens.append(blob[start:pos])
    check(tokens[0] == b"P6" and tokens[3] == b"255", "screenshot is not an 8-bit P6 PPM")
    width, height = int(tokens[1]), int(tokens[2])
    data = blob[pos + 1:pos + 1 + width * height * 3]
    check(len(data) == width * height * 3, "screenshot PPM is cut short")
    return Image(width, height, data)


class Frame:
    """The emulated screen as the window shows it: one RGB value per screen pixel, read at the
    centre of the area each one is scaled to (the window scales by nearest neighbour)."""

    def __init__(self, image, left, top, content_w, content_h, mode_w, mode_h):
        self.width, self.height = mode_w, mode_h
        self.left, self.top, self.content_w, self.content_h = left, top, content_w, content_h
        xs = [left + int((x + 0.5) * content_w / mode_w) for x in range(mode_w)]
        self.rows = []
        for y in range(mode_h):
            sy = top + int((y + 0.5) * content_h / mode_h)
            base = sy * image.width
            row = []
            for sx in xs:
                i = (base + sx) * 3
                row.append((image.data[i], image.data[i + 1], image.data[i + 2]))
            self.rows.append(row)

    def at(self, x, y):
        return self.rows[y][x]


def content_rect(win_w, win_h):
    """Where a letter-boxed 4:3 picture lies in a window of this size."""
    if win_w * 3 > win_h * 4:
        content_w, content_h = win_h * 4 // 3, win_h
    else:
        content_w, content_h = win_w, win_w * 3 // 4
    return (win_w - content_w) // 2, (win_h - content_h) // 2, content_w, content_h


def slide_signature(frame):
    """A few pixels spread over the screen: the same while one slide is at rest."""
    return tuple(frame.at(x * frame.width // 9, y * frame.height // 7)
                 for y in range(1, 7) for x in range(1, 9))


def find_caption(frame, textht, owner_text=None):
    """The caption box of a slide: 31 characters, so 281 pixels wide, textht * 2 + 1 tall, one
    colour but for the text in its middle; with an owner message a second box of the same colour
    and left edge right under it. (x, y) of the caption box, or None."""
    width = len(CAPTION) * 8 + 33
    height = textht * 2
    plain_rows = textht // 2  # rows above the text that are box colour only
    for y in range(0, frame.height - height):
        row = frame.rows[y]
        x = 0
        while x + width <= frame.width:
            colour = row[x]
            run_end = x
            while run_end < frame.width and row[run_end] == colour:
                run_end += 1
            # The box's edge is where its colour run starts or ends; when the box colour runs
            # on at both sides (a box on a background of its own colour), the text tells
            # where it is: its first stroke is 16 pixels into the box.
            if run_end - x >= width:
                candidates = {x, run_end - width}
                text_row = frame.rows[y + textht][x:run_end] if y + textht < frame.height else []
                for i, c in enumerate(text_row):
                    if c != colour:
                        candidates.update(bx for bx in range(x + i - 19, x + i - 15)
                                          if x <= bx <= run_end - width)
                        break
                for bx in sorted(candidates):
                    if caption_at(frame, bx, y, width, height, plain_rows, colour, owner_text,
                                  textht):
                        return bx, y
            x = max(run_end, x + 1)
    return None


def caption_at(frame, x, y, width, height, plain_rows, colour, owner_text, textht):
    for dy in range(plain_rows):
        if any(frame.at(x + dx, y + dy) != colour for dx in range(width)):
            return False
    # The bottom edge of the box is box colour too.
    if any(frame.at(x + dx, y + height) != colour for dx in range(width)):
        return False
    # Text in the middle: ink of one colour between the 16-pixel margins, as much as the 31
    # characters of the caption hold in this font, and none in the margins.
    mid_rows = range(y + textht // 2 + 1, y + height - textht // 2)
    inks = [frame.at(xx, yy) for yy in mid_rows for xx in range(x + 16, x + width - 17)
            if frame.at(xx, yy) != colour]
    margin = sum(1 for yy in mid_rows for xx in list(range(x, x + 14)) +
                 list(range(x + width - 14, x + width)) if frame.at(xx, yy) != colour)
    if not 25 * textht <= len(inks) <= 90 * textht or len(set(inks)) != 1 or margin:
        return False
    if owner_text is not None:
        owner_w = len(owner_text) * 8 + 33
        oy = y + height
        if oy + height >= frame.height:
            return False
        for dy in list(range(1, plain_rows)) + [height]:
            if any(frame.at(x + dx, oy + dy) != colour for dx in range(0, owner_w, 2)):
                return False
        # The owner text fills the box but for its margins.
        mid_rows = range(oy + textht // 2 + 1, oy + height - textht // 2)
        margins = list(range(x, x + 14)) + list(range(x + owner_w - 14, x + owner_w))
        if any(frame.at(xx, yy) != colour for yy in mid_rows for xx in margins):
            return False
        if owner_text.strip():
            last = range(x + owner_w - 24, x + owner_w - 16)
            if not any(frame.at(xx, yy) != colour for yy in mid_rows for xx in last):
                return False
    return True


def check_composition(frame, cx, cy, textht, owner_text):
    """The slide as the board composes it in 640 x 480: a whole 320 x 200 picture at a random
    place, the caption at x 0-80 and at a height chosen by where the picture lies."""
    counts = {}
    for row in frame.rows[::4]:
        for c in row[::4]:
            counts[c] = counts.get(c, 0) + 1
    background = max(counts, key=counts.get)  # colour 0: the dissolved screen around the picture
    box = frame.at(cx, cy)
    if box == background:
        return  # the boxes' own edges cannot be told from the screen around them
    boxes_bottom = cy + 2 * textht * (2 if owner_text is not None else 1)
    xs, ys = [], []
    for y in range(frame.height):
        row = frame.rows[y]
        for x in range(frame.width):
            if row[x] != background and not (cx <= x <= cx + 280 and cy <= y <= boxes_bottom):
                xs.append(x)
                ys.append(y)
    check(xs, "no picture on the slide")
    px, py, w, h = min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
    if (w, h) != (320, 200):
        return  # the picture's own edge has colour 0 somewhere: its place is not certain
    log("picture at", (px, py))
    check(px <= 320 and py <= 280, "picture at %s is not wholly on the screen" % ((px, py),))
    check(0 <= cx <= 80, "caption x %d outside 0-80" % cx)
    maxy = frame.height - 1
    if py > maxy * 3 // 4:
        lo, hi = 0, maxy * 3 // 4
    elif py > maxy // 2:
        lo, hi = 0, maxy // 2
    elif py > maxy // 4:
        lo, hi = 0, maxy // 4
    else:
        lo, hi = maxy * 3 // 4 - 64, maxy // 4 + maxy * 3 // 4 - 64
    check(lo <= cy <= hi, "caption y %d for a picture at y %d: not in %d-%d" % (cy, py, lo, hi))


class Note:
    """The sticky note on a frame: its corner, its colour and the ink colour."""

    def __init__(self, frame):
        self.frame = frame
        self.x = (frame.width - 1 - 200) // 2
        self.y = (frame.height - 1 - 200) // 2
        self.paper = frame.at(self.x + 100, self.y + 100)
        counts = {}
        for yy in range(self.y + 3, self.y + 21):
            for xx in range(self.x + 5, self.x + 150):
                c = frame.at(xx, yy)
                if c != self.paper:
                    counts[c] = counts.get(c, 0) + 1
        self.ink = max(counts, key=counts.get) if counts else None

    def uniform_fraction(self):
        f, same = self.frame, 0
        for yy in range(self.y, self.y + 200, 2):
            for xx in range(self.x, self.x + 200, 2):
                same += f.at(xx, yy) == self.paper
        return same / 10000.0

    def outside_fraction(self):
        """How much of a one-pixel ring just outside the note has the note's colour."""
        f, ring = self.frame, []
        if self.x > 0:
            ring += [(self.x - 1, yy) for yy in range(self.y, self.y + 200)]
        if self.x + 200 < f.width:
            ring += [(self.x + 200, yy) for yy in range(self.y, self.y + 200)]
        if self.y > 0:
            ring += [(xx, self.y - 1) for xx in range(self.x, self.x + 200)]
        if self.y + 200 < f.height:
            ring += [(xx, self.y + 200) for xx in range(self.x, self.x + 200)]
        if not ring:
            return 0.0
        return sum(1 for p in ring if f.at(*p) == self.paper) / len(ring)

    def extent(self):
        """The paper's edges as found on the screen: (left, right, top, bottom), inclusive.
        Row y + 150 and column x + 2 hold no text, so only the edges stop the scan."""
        f, row, col = self.frame, self.y + 150, self.x + 2
        left = right = self.x + 100
        while left > 0 and f.at(left - 1, row) == self.paper:
            left -= 1
        while right + 1 < f.width and f.at(right + 1, row) == self.paper:
            right += 1
        top = bottom = row
        while top > 0 and f.at(col, top - 1) == self.paper:
            top -= 1
        while bottom + 1 < f.height and f.at(col, bottom + 1) == self.paper:
            bottom += 1
        return left, right, top, bottom

    def looks_right(self):
        r, g, b = self.paper
        return (self.ink is not None and r + g > 2 * b + 60 and
                self.uniform_fraction() > 0.85 and self.outside_fraction() < 0.5)

    def cell_ink(self, column, line):
        """Ink pixels in the character cell at this column (0-23) and line (0-16)."""
        xt, yt = self.x + 5 + 8 * column, self.y + 30 + 10 * line
        return sum(1 for yy in range(yt - 7, yt + 1) for xx in range(xt, xt + 8)
                   if self.frame.at(xx, yy) == self.ink)


# ---------------------------------------------------------------------------------------------
# The session: a temporary directory of demo content, an Xvfb server, a tmux terminal.

class Session:
    def __init__(self, opts, args=(), display=True, window=True, env=None, files=DEMO_FILES,
                 prepare=None, screen=(800, 600)):
        self.opts = opts
        self.args = list(args)
        self.use_display = display
        self.window_mode = window
        self.env = dict(env or {})
        self.files = files
        self.prepare = prepare  # called with the directory once the demo files are in it
        self.screen = screen    # the X server's screen
        self.dir = tempfile.mkdtemp(prefix="marvilon-e2e-")
        self.socket = os.path.join(self.dir, "tmux.socket")  # goes with the directory
        self.xvfb = None
        self.display = None
        self.window_id = None
        self.mode = (640, 480)
        self.textht = 16
        self.note_times = []  # when each note was first seen open

    # -- life -----------------------------------------------------------------------------
    def __enter__(self):
        for name in self.files:
            src = os.path.join(self.opts.demo, name)
            if os.path.exists(src):
                shutil.copy(src, self.dir)
        if self.prepare:
            self.prepare(self.dir)
        if self.use_display:
            self.start_xvfb()
        self.start_terminal()
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.post_mortem()
        subprocess.run(["tmux", "-S", self.socket, "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            try:
                os.killpg(self.xvfb.pid, signal.SIGTERM)
                self.xvfb.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.xvfb.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if kind is None or not os.environ.get("E2E_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            log("kept", self.dir)
        return False

    def start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.screen,
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=die_with_parent)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip().isdigit(), "Xvfb did not report its display")
        self.display = ":" + number.strip().decode()
        log("Xvfb on", self.display)

    def start_terminal(self):
        exports = {"SDL_AUDIODRIVER": "dummy", "TERM": "xterm-256color",
                   "ASAN_OPTIONS": "detect_leaks=0"}
        if self.use_display:
            exports["DISPLAY"] = self.display
        if self.window_mode:
            exports["MARVILON_WINDOW"] = "1"
        exports.update(self.env)
        unset = "" if self.use_display else "unset DISPLAY WAYLAND_DISPLAY; "
        command = (unset + " ".join("export %s=%s;" % (k, sh_quote(v)) for k, v in exports.items())
                   + " cd %s; %s %s; echo EXIT=$? > status; stty -a > stty.txt;"
                   " printf '\\n%s\\n'; exec sleep 3600"
                   % (sh_quote(self.dir), sh_quote(self.opts.marvilon),
                      " ".join(sh_quote(a) for a in self.args), AFTER_RUN))
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "80", "-y", "25", "sh", "-c", command], check=True)
        self.tmux("set-option", "-g", "history-limit", "5000")

    def post_mortem(self):
        try:
            log("terminal at failure:\n" + self.pane())
            if self.display and os.environ.get("E2E_KEEP"):
                self.screenshot_to(os.path.join(self.dir, "failure.png"))
        except Exception as error:  # the report must not hide the failure
            log("no post-mortem:", error)

    # -- terminal -------------------------------------------------------------------------
    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True,
                              text=True).stdout

    def pane(self):
        return self.tmux("capture-pane", "-p", "-J", "-S", "-")

    def wait_pane(self, text, timeout_s=20):
        return wait_until(lambda: text in self.pane(), timeout_s, repr(text))

    def send_terminal(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def send_terminal_text(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)

    def program_pid(self):
        """The marvilon process: the child of the pane's shell."""
        shell = self.tmux("list-panes", "-F", "#{pane_pid}").strip()
        try:
            with open("/proc/%s/task/%s/children" % (shell, shell)) as children:
                pids = children.read().split()
        except OSError:
            return None
        for pid in pids:
            try:
                with open("/proc/%s/comm" % pid) as comm:
                    if comm.read().strip().startswith("marvilon"):
                        return int(pid)
            except OSError:
                pass
        return None

    def open_files(self):
        """The board's open file descriptors, by what they are."""
        pid = self.program_pid()
        check(pid, "marvilon not found")
        targets = []
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                targets.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass
        return sorted(targets)

    def status(self, timeout_s=30):
        path = os.path.join(self.dir, "status")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout_s,
                   "the program to end")
        with open(path) as f:
            match = re.match(r"EXIT=(\d+)", f.read())
        check(match, "status file unreadable")
        return int(match.group(1))

    def check_terminal_restored(self):
        path = os.path.join(self.dir, "stty.txt")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10, "stty -a")
        with open(path) as f:
            settings = f.read().split()
        for flag in ("echo", "icanon", "isig", "icrnl", "opost"):
            check(flag in settings, "terminal left without %s: %s" % (flag, " ".join(settings)))
        # What the shell writes next comes out in the terminal's own colours, with a visible
        # cursor, on the main screen, with the cursor keys in their normal mode.
        wait_until(lambda: AFTER_RUN in self.pane(), 10, "the shell after the run")
        line = [l for l in self.tmux("capture-pane", "-p", "-e").split("\n") if AFTER_RUN in l][-1]
        codes = re.findall(r"\x1b\[([0-9;]*)m", line[:line.index(AFTER_RUN)])
        check(all(set(c.split(";")) <= {"", "0", "39", "49"} for c in codes),
              "terminal colours not restored: %r" % line)
        flags = self.tmux("display-message", "-p", "#{cursor_flag} #{alternate_on} "
                          "#{keypad_cursor_flag} #{keypad_flag}").split()
        check(flags == ["1", "0", "0", "0"], "terminal modes not restored (cursor shown, "
              "alternate screen, cursor keys, keypad): %s" % flags)

    # -- window ---------------------------------------------------------------------------
    def xdotool(self, *args, check_ok=True):
        env = dict(os.environ, DISPLAY=self.display)
        done = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True)
        if check_ok and done.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def find_window(self, timeout_s=30):
        def probe():
            found = self.xdotool("search", "--onlyvisible", "--name", "^marvilon$",
                                 check_ok=False).split()
            return found[-1] if found else None
        self.window_id = wait_until(probe, timeout_s, "the marvilon window")
        log("window", self.window_id)
        return self.window_id

    def window_gone(self):
        return not self.xdotool("search", "--onlyvisible", "--name", "^marvilon$",
                                check_ok=False).split()

    def geometry(self):
        out = self.xdotool("getwindowgeometry", "--shell", self.window_id)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def focus(self):
        self.xdotool("windowfocus", "--sync", self.window_id, check_ok=False)

    def key(self, *keysyms):
        log("keys", *keysyms)
        self.focus()
        self.xdotool("key", "--delay", "40", *keysyms)

    def type(self, text, delay_ms=40):
        log("types", repr(text))
        self.focus()
        self.xdotool("type", "--delay", str(delay_ms), text)

    def screenshot(self):
        done = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth",
                               "8", "ppm:-"], capture_output=True)
        check(done.returncode == 0, "import failed: %s" % done.stderr.decode(errors="replace"))
        return parse_ppm(done.stdout)

    def screenshot_to(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path])

    def shot(self, name):
        """With E2E_SHOTS=DIR, keeps a screenshot of this moment for a person to look at."""
        where = os.environ.get("E2E_SHOTS")
        if where and self.display:
            os.makedirs(where, exist_ok=True)
            self.screenshot_to(os.path.join(where, "%s-%s.png" % (self.opts.scenario, name)))

    def frame(self):
        image = self.screenshot()
        wx, wy, ww, wh = self.geometry()
        ww, wh = min(ww, image.width - wx), min(wh, image.height - wy)
        left, top, cw, ch = content_rect(ww, wh)
        return Frame(image, wx + left, wy + top, cw, ch, *self.mode)

    def wait_slide(self, owner_text=None, timeout_s=25, other_than=None):
        """A slide at rest: its caption box found twice in a row at the same place (a screen
        half way through a dissolve changes from one screenshot to the next). other_than: a
        slide seen before, to wait for the next one."""
        seen = []

        def probe():
            frame = self.frame()
            found = find_caption(frame, self.textht, owner_text)
            stable = found and seen and seen[-1] == (found, slide_signature(frame))
            seen.append((found, slide_signature(frame)) if found else None)
            if stable and other_than is not None:
                stable = (found, slide_signature(frame)) != (other_than[1],
                                                            slide_signature(other_than[0]))
            return (frame, found) if stable else None
        frame, where = wait_until(probe, timeout_s, "a slide with its caption box", 0.1)
        log("caption box at", where)
        return frame, where

    def wait_note(self, timeout_s=25):
        def probe():
            note = Note(self.frame())
            return note if note.looks_right() else None
        note = wait_until(probe, timeout_s, "the sticky note", 0.3)
        self.note_times.append(time.time())
        log("note paper", note.paper, "ink", note.ink)
        return note

    def note_file(self, number):
        with open(os.path.join(self.dir, "mess%d.txt" % number), "rb") as f:
            return f.read()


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


def die_with_parent():
    """In the child before exec: the X server ends with the suite even when the suite is killed
    outright (a ctest time-out) and cannot clean up."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def sh_quote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"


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


# ---------------------------------------------------------------------------------------------
# Scenarios.

def greet(session, owner=None):
    session.wait_pane("Do you want to leave a message? (y/n)")
    if owner is None:
        session.send_terminal_text("n")
        return
    session.send_terminal_text("y")
    session.wait_pane("Enter up to 30 characters:")
    session.send_terminal_text(owner)
    session.send_terminal("Enter")


def end_run(session, notes):
    """Any key but Escape; the replay of every note with a key per prompt; exit status 0."""
    session.key("q")
    for i in range(len(notes) - 1):
        wait_until(lambda: session.pane().count("Press key for next message...") > i, 30,
                   "prompt %d" % (i + 1))
        session.send_terminal_text(" ")
    session.wait_pane(TRAILER[1], 30)
    check(session.status() == 0, "exit status not 0")
    session.check_terminal_restored()
    check_replay(session.pane(), [session.note_file(i) for i in range(len(notes))])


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

        s.key("Escape")
        escape_at = time.monotonic()
        note = s.wait_note()
        # The slide dissolves (about a second), then "comingup.voc" sounds to its end before
        # the note opens.
        cue_s = voc_seconds(os.path.join(s.dir, "comingup.voc"))
        waited = time.monotonic() - escape_at
        check(waited >= 0.7 + 0.9 * cue_s, "note open %.1f s after Escape: before the dissolve "
              "and the %.1f s cue ended" % (waited, cue_s))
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
        time.sleep(0.6)
        s.shot("note")
        note = Note(s.frame())
        check(note.looks_right(), "note spoilt while typing")
        inked = lambda line, cols: [c for c in cols if note.cell_ink(c, line) > 0]
        check(inked(0, range(0, 24)) == [0, 1], "line 1 should hold just 'Hi': %s"
              % inked(0, range(24)))
        line2 = "hello world it is a"
        check(inked(1, range(24)) == [i for i, ch in enumerate(line2) if ch != " "],
              "line 2 should hold %r, the wrapped word gone: %s" % (line2, inked(1, range(24))))
        line3 = "sunny day"
        check(inked(2, range(len(line3))) == [i for i, ch in enumerate(line3) if ch != " "],
              "line 3 should hold %r: %s" % (line3, inked(2, range(len(line3)))))
        check(not inked(3, range(24)), "ink below the text")
        s.key("Escape")
        escape_at = time.monotonic()

        wait_until(lambda: os.path.exists(os.path.join(s.dir, "mess0.txt")), 15, "mess0.txt")
        first = "Hi\nhello world it is a sunny day"
        check_note_file(s, 0, first)

        frame, (cx, cy) = s.wait_slide(owner)
        check_composition(frame, cx, cy, s.textht, owner)
        # The note dissolves, then "tankyou.voc" and "mailbox.voc" sound before the slides.
        cues_s = sum(voc_seconds(os.path.join(s.dir, c)) for c in ("tankyou.voc", "mailbox.voc"))
        waited = time.monotonic() - escape_at
        check(waited >= 0.7 + 0.9 * cues_s, "slides back %.1f s after the note: before the "
              "dissolve and %.1f s of cues ended" % (waited, cues_s))
        s.key("Escape")
        s.wait_note()
        second = "second visitor"
        s.type(second)
        s.key("Escape")
        s.wait_slide(owner)
        check_note_file(s, 1, second)
        # Notes, cues and slides leave no file open behind them.
        check(s.open_files() == files_at_first_slide, "open files changed from %s to %s"
              % (files_at_first_slide, s.open_files()))
        end_run(s, [first, second])


def pixel_aspect(session, frame, where):
    """Height over width of one screen pixel as the window shows it, from the caption box and
    the empty owner box under it (281 x 33 pixels in all) measured on the raw screenshot. None
    when the boxes' edges cannot be told from the picture around them."""
    cx, cy = where
    image = session.screenshot()
    colour = frame.at(cx + 2, cy + 2)
    # A point well inside the caption box's top rows, on the screenshot.
    px = frame.left + int((cx + 2.5) * frame.content_w / frame.width)
    py = frame.top + int((cy + 2.5) * frame.content_h / frame.height)
    if image.rgb(px, py) != colour:
        return None
    left = right = px
    while left > 0 and image.rgb(left - 1, py) == colour:
        left -= 1
    while right + 1 < image.width and image.rgb(right + 1, py) == colour:
        right += 1
    top = bottom = py
    while top > 0 and image.rgb(px, top - 1) == colour:
        top -= 1
    while bottom + 1 < image.height and image.rgb(px, bottom + 1) == colour:
        bottom += 1
    width, height = right - left + 1, bottom - top + 1
    expected_w = 281 * frame.content_w / frame.width
    if abs(width - expected_w) > 0.03 * expected_w:
        return None
    return (height / 33.0) / (width / 281.0)


def scenario_vga_only(opts):
    with Session(opts, args=["/v", "/s"]) as s:
        s.mode, s.textht = (320, 200), 8
        # An empty owner message still has its box: 32 pixels of box under the caption.
        greet(s, "")
        s.find_window()
        slide = s.wait_slide("")
        s.shot("slide")
        # Tall pixels: the caption and owner boxes, 281 x 33 screen pixels, measured on the
        # screenshot itself come out 1.2 times as tall per pixel as wide (320 x 200 at 4:3).
        for _ in range(4):
            aspect = pixel_aspect(s, *slide)
            if aspect is not None:
                break
            slide = s.wait_slide("", other_than=slide)
        check(aspect is not None, "no slide whose caption box edges show")
        log("pixel aspect %.3f" % aspect)
        check(abs(aspect - 1.2) < 0.05, "320 x 200 shown with pixels %.3f as tall as wide, not "
              "1.2 (4:3)" % aspect)
        s.key("Escape")
        note = s.wait_note()
        check(note.extent() == (59, 258, 0, 199), "note at %s, not (59, 0) in 320 x 200"
              % (note.extent(),))
        s.type("small")
        s.key("Escape")
        s.wait_slide()
        check_note_file(s, 0, "small")
        end_run(s, ["small"])


def scenario_no_songs(opts):
    """Without songs each slide's interval is the pause of ten 9-tick waits (about 5 s), then
    the one-second dissolve."""
    with Session(opts, args=["/s"]) as s:
        # Only a lower-case "y" asks for the owner's message.
        s.wait_pane("Do you want to leave a message? (y/n)")
        s.send_terminal_text("Y")
        s.find_window()
        check("Enter up to 30 characters:" not in s.pane(), "\"Y\" asked for a message")
        first = s.wait_slide()
        second = s.wait_slide(other_than=first)
        second_at = time.monotonic()
        s.wait_slide(other_than=second)
        period = time.monotonic() - second_at
        log("one slide took %.1f s" % period)
        check(4.5 <= period <= 15, "a slide lasted %.1f s, not the pause and the dissolve" % period)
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
        s.key("Escape")
        s.wait_note()
        s.type("music")
        s.key("Escape")
        s.wait_slide()
        end_run(s, ["music"])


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
        s.send_terminal_text("from the terminalx")
        time.sleep(0.3)
        s.send_terminal("Left")
        time.sleep(0.3)
        s.send_terminal_text("!")
        time.sleep(0.3)
        s.send_terminal("Escape")
        s.wait_slide()
        check_note_file(s, 0, "from the terminal!")
        s.send_terminal_text("x")
        s.wait_pane(TRAILER[1], 30)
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
        s.wait_note()
        s.key("Escape")
        time.sleep(1.5)  # the note dissolves, "tankyou.voc" begins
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


def scenario_damaged_files(opts):
    """Every file the board reads damaged at once: a library cut short, a bank and a MIDI file
    of noise, an empty cue, a cue of noise, one cut in half and one too large. The board says
    what it says of a missing bank, shows what it can, takes a note and ends as always."""
    import random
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
        time.sleep(2)  # slides, or a picture that cannot be shown: the board then waits
        s.key("Escape")
        s.wait_note()
        s.type("still here")
        s.key("Escape")
        wait_until(lambda: os.path.exists(os.path.join(s.dir, "mess0.txt")), 15, "mess0.txt")
        check_note_file(s, 0, "still here")
        time.sleep(2)
        end_run(s, ["still here"])


def scenario_hangup_note(opts):
    """The terminal goes away (the owner's session closed) while a visitor types: the note so far
    is saved and the board ends."""
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        s.key("Escape")
        s.wait_note()
        s.type("cut off")
        time.sleep(0.5)
        pid = s.program_pid()
        check(pid, "marvilon not found")
        s.tmux("kill-server")
        wait_until(lambda: not os.path.exists("/proc/%d" % pid), 20, "the board to end")
        check_note_file(s, 0, "cut off")


def scenario_fm_off(opts):
    files = [f for f in DEMO_FILES if f != "KAP.IBK"]
    with Session(opts, env={"MARVILON_FM": "0"}, files=files) as s:
        # Without an FM synthesiser the bank is never asked for.
        greet(s)
        check("KAP.IBK" not in s.pane(), "bank message without an FM synthesiser")
        s.find_window()
        s.wait_slide()
        s.key("Escape")
        s.wait_note()
        s.type("speaker")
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


def scenario_no_library(opts):
    with Session(opts, files=[f for f in DEMO_FILES if f != "marvilon.fgi"]) as s:
        s.wait_pane("Sorry, unable to locate or open marvilon.fgi")
        check(s.status() == 1, "exit status not 1")
        check("Do you want" not in s.pane(), "greeting without a library")
        s.check_terminal_restored()


def scenario_no_display(opts):
    with Session(opts, display=False) as s:
        greet(s)
        s.wait_pane("This does not appear to be a standard VGA card.")
        check(s.status() == 1, "exit status not 1")
        s.check_terminal_restored()


def scenario_dead_display(opts):
    """DISPLAY names an X server that is not there (a stale setting from another session): the
    same as no display at all."""
    with Session(opts, display=False, env={"DISPLAY": ":987"}) as s:
        greet(s)
        s.wait_pane("This does not appear to be a standard VGA card.")
        check(s.status() == 1, "exit status not 1")
        s.check_terminal_restored()


def interrupted_note(opts, interrupt, status):
    """A visitor half way through a note when the run is ended from outside: the note so far
    is saved, the program ends in order with this status and the terminal is itself again."""
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        s.key("Escape")
        s.wait_note()
        s.type("half a no")
        time.sleep(0.5)
        interrupt(s)
        check(s.status(20) == status, "exit status not %d" % status)
        s.check_terminal_restored()
        check_note_file(s, 0, "half a no")
        check(s.program_pid() is None, "marvilon still running")


def scenario_window_close(opts):
    check(opts.wm_delete, "no e2e_wm_delete helper built")

    def close(s):
        subprocess.run([opts.wm_delete, s.window_id], env=dict(os.environ, DISPLAY=s.display),
                       check=True)
    interrupted_note(opts, close, 0)


def scenario_sigterm_note(opts):
    def term(s):
        pid = s.program_pid()
        check(pid, "marvilon not found")
        os.kill(pid, signal.SIGTERM)
    interrupted_note(opts, term, 128 + signal.SIGTERM)


def scenario_display_lost(opts):
    """The X server goes away mid-note (the desktop session ended): the note is saved and the
    board ends in order, with status 1."""
    def stop_x(s):
        os.killpg(s.xvfb.pid, signal.SIGTERM)
        s.xvfb.wait(timeout=10)
    interrupted_note(opts, stop_x, 1)


def scenario_sigterm_slides(opts):
    with Session(opts) as s:
        greet(s)
        s.find_window()
        s.wait_slide()
        pid = s.program_pid()
        check(pid, "marvilon not found")
        os.kill(pid, signal.SIGTERM)
        check(s.status(20) == 128 + signal.SIGTERM, "exit status not 143")
        s.check_terminal_restored()
        wait_until(s.window_gone, 10, "the window to close")


def scenario_full_screen(opts):
    """Full screen on a wide (16:9) monitor: the 4:3 picture in the middle, black at its sides."""
    with Session(opts, window=False, screen=(1024, 576)) as s:
        greet(s, "full screen")
        s.find_window()
        wx, wy, ww, wh = s.geometry()
        check((ww, wh) == (1024, 576), "full screen window is %dx%d, not the display" % (ww, wh))
        s.wait_slide("full screen")
        s.shot("slide")
        image = s.screenshot()
        bars = [image.rgb(x, y) for y in range(0, 576, 8) for x in list(range(0, 126, 6)) +
                list(range(898, 1024, 6))]
        check(set(bars) == {(0, 0, 0)}, "the sides of a 4:3 picture on a wide screen are not black")
        s.key("Escape")
        s.wait_note()
        # As fast as X delivers keys (a paste): not one is lost.
        fast = "the quick brown fox jumps over the lazy dog " * 3
        s.type(fast, delay_ms=0)
        time.sleep(1)
        s.key("Escape")
        s.wait_slide("full screen")
        check_note_file(s, 0, fast)
        end_run(s, [fast])


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items()
             if name.startswith("scenario_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--marvilon", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--wm-delete", default="")
    opts = parser.parse_args()
    for tool in ("Xvfb", "tmux", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("e2e: %s is not installed; skipped" % tool)
            return SKIP
    opts.marvilon = os.path.abspath(opts.marvilon)
    # A termination from outside unwinds through the sessions' clean-up like a failure.
    signal.signal(signal.SIGTERM, lambda sig, frame: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda sig, frame: sys.exit(1))
    try:
        SCENARIOS[opts.scenario](opts)
    except Failure as failure:
        log("FAILED:", failure)
        return 1
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
