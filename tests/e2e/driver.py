"""The driver of the end-to-end suite: a temporary directory of demo content, a private Xvfb
server, the real marvilon binary in a tmux terminal, keys from xdotool and tmux, screenshots.
Scenario files (road.py, modes.py, ...) hold functions scenario_NAME(opts); each is one test,
run as `python3 AREA.py NAME --marvilon BIN --demo DIR [--wm-delete BIN]`.

Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, tmux, xdotool or import here)."""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

from expect import LOOK_INTERVAL_S, Failure, Moment, Skip, check, deadline, log, wait_for, \
    wait_until
from screen import Frame, Note, content_rect, find_caption, note_text_problems, parse_ppm, \
    slide_signature

SKIP = 77
DEMO_FILES = ["marvilon.fgi", "KAP.IBK", "demo.mid",
              "message.voc", "comingup.voc", "tankyou.voc", "mailbox.voc", "bye.voc"]
AFTER_RUN = "END-OF-RUN"  # written by the shell once the board has ended


class Session:
    """One run of the board as a person meets it, used as `with Session(opts, ...) as s:`.
    args: its command line; display=False: no X server (and DISPLAY unset unless env sets
    it); window=False: full screen; env: more environment; files: the demo files copied in;
    prepare(dir): changes them; screen: the X server's size, depth: its bits per pixel."""

    def __init__(self, opts, args=(), display=True, window=True, env=None, files=DEMO_FILES,
                 prepare=None, screen=(800, 600), stdin=None, depth=24):
        self.opts = opts
        self.args = list(args)
        self.use_display = display
        self.window_mode = window
        self.env = dict(env or {})
        self.files = files
        self.prepare = prepare  # called with the directory once the demo files are in it
        self.screen = screen    # the X server's screen
        self.depth = depth
        self.stdin = stdin      # a file the board's standard input comes from (None: the terminal)
        self.dir = tempfile.mkdtemp(prefix="marvilon-e2e-")
        self.socket = os.path.join(self.dir, "tmux.socket")  # goes with the directory
        self.xvfb = None
        self.display = None
        self.xauthority = os.path.join(self.dir, "xauthority")  # the X server's cookie
        self.window_id = None
        self.mode = (640, 480)
        self.textht = 16
        self.note_times = []  # when each note was first seen open
        self.seen = None  # when the last wait_slide or wait_note saw what it waited for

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
            stop_group(self.xvfb)
        if kind is None or not os.environ.get("E2E_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            log("kept", self.dir)
        return False

    def start_xvfb(self):
        """An X server of our own: on the first free display, or on one of the displays
        MARVILON_E2E_DISPLAYS names ("160-199"), where several runs share a machine. Only
        clients with its cookie may connect: a program elsewhere on the machine that holds on
        to the display number of a server gone before (one that waits for its display to come
        back) would otherwise take this one, and its window stand for the board's."""
        write_xauthority(self.xauthority)
        pinned = pinned_displays()
        if pinned is None:
            check(self.try_xvfb(None), "Xvfb did not report its display")
        else:
            # Tests running side by side start at different places in the range; when all of
            # it is taken, one of them may end and free its display.
            start = os.getpid() % len(pinned)
            tried = pinned[start:] + pinned[:start]
            wait_until(lambda: any(self.try_xvfb(n) for n in tried),
                       "a free display in MARVILON_E2E_DISPLAYS=%s"
                       % os.environ["MARVILON_E2E_DISPLAYS"], interval_s=0.5)
        log("Xvfb on", self.display)

    def try_xvfb(self, number):
        """Starts Xvfb on this display (None: the first free one) and waits until it says it
        is ready; False when it ends instead (the display is taken).

        -noreset: an X server resets each time its last client leaves, and refuses
        connections while it does. Without it the window searches of the suite, each a client
        that comes and goes, now and then made the board's own connection fail."""
        started = start_xvfb("%dx%dx%d" % (self.screen + (self.depth,)), self.xauthority, number)
        if started is None:
            return False
        self.xvfb, self.display = started
        return True

    def start_terminal(self):
        """The board in a terminal of its own. What it is told about displays, SDL and itself
        is only what the session says: a WAYLAND_DISPLAY, SDL_VIDEODRIVER or MARVILON_FM of
        the shell that runs the suite would put its window elsewhere or change its sound."""
        inherited = {k: v for k, v in os.environ.items()
                     if not k.startswith(("SDL_", "MARVILON_"))
                     and k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        # tmux's terminal speaks UTF-8, whatever the locale of the shell running the suite.
        exports = {"SDL_AUDIODRIVER": "dummy", "TERM": "xterm-256color", "LC_ALL": "C.UTF-8",
                   "ASAN_OPTIONS": "detect_leaks=0"}
        if self.use_display:
            exports["DISPLAY"] = self.display
            exports["XAUTHORITY"] = self.xauthority
        if self.window_mode:
            exports["MARVILON_WINDOW"] = "1"
        exports.update(self.env)
        command = (" ".join("export %s=%s;" % (k, sh_quote(v)) for k, v in exports.items())
                   + " cd %s; %s %s%s; echo EXIT=$? > status; stty -a > stty.txt;"
                   " printf '\\n%s\\n'; exec sleep 3600"
                   % (sh_quote(self.dir), sh_quote(self.opts.marvilon),
                      " ".join(sh_quote(a) for a in self.args),
                      " < " + sh_quote(self.stdin) if self.stdin else "", AFTER_RUN))
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "80", "-y", "25", "sh", "-c", command], check=True, env=inherited)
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

    def wait_pane(self, text, timeout_s=None):
        return wait_until(lambda: text in self.pane(), repr(text), timeout_s)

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

    def status(self, timeout_s=None):
        path = os.path.join(self.dir, "status")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0,
                   "the program to end", timeout_s)
        with open(path) as f:
            match = re.match(r"EXIT=(\d+)", f.read())
        check(match, "status file unreadable")
        return int(match.group(1))

    def check_terminal_restored(self):
        path = os.path.join(self.dir, "stty.txt")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, "stty -a")
        with open(path) as f:
            settings = f.read().split()
        for flag in ("echo", "icanon", "isig", "icrnl", "opost"):
            check(flag in settings, "terminal left without %s: %s" % (flag, " ".join(settings)))
        # What the shell writes next comes out in the terminal's own colours, with a visible
        # cursor, on the main screen, with the cursor keys in their normal mode.
        wait_until(lambda: AFTER_RUN in self.pane(), "the shell after the run")
        line = [l for l in self.tmux("capture-pane", "-p", "-e").split("\n") if AFTER_RUN in l][-1]
        codes = re.findall(r"\x1b\[([0-9;]*)m", line[:line.index(AFTER_RUN)])
        check(all(set(c.split(";")) <= {"", "0", "39", "49"} for c in codes),
              "terminal colours not restored: %r" % line)
        flags = self.tmux("display-message", "-p", "#{cursor_flag} #{alternate_on} "
                          "#{keypad_cursor_flag} #{keypad_flag}").split()
        check(flags == ["1", "0", "0", "0"], "terminal modes not restored (cursor shown, "
              "alternate screen, cursor keys, keypad): %s" % flags)

    # -- window ---------------------------------------------------------------------------
    def x_env(self):
        """The environment of an X client of this session's server."""
        return dict(os.environ, DISPLAY=self.display, XAUTHORITY=self.xauthority)

    def xdotool(self, *args, check_ok=True):
        done = subprocess.run(["xdotool"] + list(args), env=self.x_env(), capture_output=True,
                              text=True)
        if check_ok and done.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def find_window(self, timeout_s=None):
        def probe():
            found = self.xdotool("search", "--onlyvisible", "--name", "^marvilon$",
                                 check_ok=False).split()
            return found[-1] if found else None
        self.window_id = wait_until(probe, "the marvilon window", timeout_s)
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
        """Presses keys in the window; the time before they were sent (nothing they cause
        can have happened before it)."""
        log("keys", *keysyms)
        self.focus()
        sent = time.monotonic()
        self.xdotool("key", "--delay", "40", *keysyms)
        return sent

    def type(self, text, delay_ms=40):
        log("types", repr(text))
        self.focus()
        self.xdotool("type", "--delay", str(delay_ms), text)

    def screenshot(self):
        if self.opts.grab:
            command = [self.opts.grab]
        else:
            command = ["import", "-display", self.display, "-window", "root", "-depth", "8",
                       "ppm:-"]
        done = subprocess.run(command, capture_output=True, env=self.x_env())
        check(done.returncode == 0, "%s failed: %s" % (command[0],
                                                       done.stderr.decode(errors="replace")))
        return parse_ppm(done.stdout)

    def screenshot_to(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       env=self.x_env())

    def shot(self, name):
        """With E2E_SHOTS=DIR, keeps a screenshot of this moment for a person to look at."""
        where = os.environ.get("E2E_SHOTS")
        if where and self.display:
            os.makedirs(where, exist_ok=True)
            self.screenshot_to(os.path.join(where, "%s-%s.png" % (self.opts.scenario, name)))

    def frame(self, image=None):
        """The emulated screen as the window shows it now (or on this screenshot)."""
        image = image or self.screenshot()
        wx, wy, ww, wh = self.geometry()
        ww, wh = min(ww, image.width - wx), min(wh, image.height - wy)
        left, top, cw, ch = content_rect(ww, wh)
        return Frame(image, wx + left, wy + top, cw, ch, *self.mode)

    def wait_slide(self, owner_text=None, timeout_s=None, other_than=None):
        """A slide at rest: its caption box found twice in a row at the same place (a screen
        half way through a dissolve changes from one screenshot to the next). other_than: a
        slide seen before, to wait for the next one. self.seen: when it was first seen."""
        looks = []  # (start, end, what was seen: caption place and signature, or None)

        def probe():
            start = time.monotonic()
            frame = self.frame()
            found = find_caption(frame, self.textht, owner_text)
            key = (found, slide_signature(frame)) if found else None
            looks.append((start, time.monotonic(), key))
            stable = key and len(looks) > 1 and looks[-2][2] == key
            if stable and other_than is not None:
                stable = key != (other_than[1], slide_signature(other_than[0]))
            return (frame, found) if stable else None
        frame, where = wait_until(probe, "a slide with its caption box", timeout_s)
        first = len(looks) - 1
        while first > 0 and looks[first - 1][2] == looks[-1][2]:
            first -= 1
        self.seen = Moment(looks[first - 1][0] if first > 0 else float("-inf"), looks[first][1])
        log("caption box at", where)
        return frame, where

    def wait_changed(self, image, since=None, timeout_s=None):
        """The screen no longer this screenshot: the Moment it changed (a dissolve began)."""
        return wait_for(lambda: self.screenshot().data != image.data, "the screen to change",
                        timeout_s, since=since)[1]

    def watch_slides(self, count, owner_text=None, timeout_s=None):
        """Watches the screen through `count` slides: for each, the Moment it stood complete
        with its caption and the Moment its dissolve began (the first change after it; None
        for the last). A slide at rest is the same screenshot again and again, so only a
        screenshot that repeats one before it is read for a caption; every other look is quick
        and keeps the Moments narrow."""
        slides = []
        limit = time.monotonic() + (timeout_s or deadline()) * count
        before_run = float("-inf")  # start of the look before the current run of equal shots
        run_start = None  # (start, end) of the first look of the current run
        last_look = None  # (start, data) of the latest look
        run_is_slide = None  # None: not read yet
        while True:
            look = time.monotonic()
            image = self.screenshot()
            data = image.data
            seen = time.monotonic()
            if last_look is None or data != last_look[1]:
                if run_is_slide:
                    slides[-1][1] = Moment(last_look[0], seen)
                    if len(slides) == count:
                        return slides
                before_run = last_look[0] if last_look else float("-inf")
                run_start, run_is_slide = (look, seen), None
            elif run_is_slide is None:
                run_is_slide = bool(find_caption(self.frame(image), self.textht, owner_text))
                if run_is_slide:
                    slides.append([Moment(before_run, run_start[1]), None])
                    log("slide %d complete %s" % (len(slides), slides[-1][0]))
            last_look = (look, data)
            check(time.monotonic() < limit, "timed out watching %d slides" % count)
            time.sleep(LOOK_INTERVAL_S)

    def wait_note(self, timeout_s=None):
        """The sticky note open on the screen; self.seen tells when it opened."""
        def probe():
            note = Note(self.frame())
            return note if note.looks_right() else None
        note, self.seen = wait_for(probe, "the sticky note", timeout_s)
        self.note_times.append(time.time())
        log("note paper", note.paper, "ink", note.ink)
        return note

    def wait_note_shows(self, text, timeout_s=None):
        """The open note showing this text as typed on it (the keys sent have all been
        handled), every other cell empty."""
        seen = []

        def probe():
            note = Note(self.frame())
            seen[:] = ["the sticky note is gone"] if not note.looks_right() else \
                note_text_problems(note, text)
            return None if seen else note
        try:
            return wait_until(probe, "the note to show %r" % text, timeout_s)
        except Failure as failure:
            raise Failure("%s: %s" % (failure, "; ".join(seen)))

    def wait_plain(self, colour, timeout_s=None):
        """The whole screen in this one colour (a dissolve to it has ended): the Moment."""
        wx, wy, ww, wh = self.geometry()

        def probe():
            image = self.screenshot()
            w, h = min(ww, image.width - wx), min(wh, image.height - wy)
            line = bytes(colour) * w
            return all(image.data[(y * image.width + wx) * 3:][:w * 3] == line
                       for y in range(wy, wy + h))
        return wait_for(probe, "the screen all %s" % (colour,), timeout_s)[1]

    def wait_file(self, name, since=None, timeout_s=None):
        """A file the board writes in its directory, once there: the Moment it appeared."""
        path = os.path.join(self.dir, name)
        return wait_for(lambda: os.path.exists(path), name, timeout_s, since=since)[1]

    def wait_ended(self, pid, timeout_s=None):
        """The process gone."""
        wait_until(lambda: not os.path.exists("/proc/%d" % pid), "process %d to end" % pid,
                   timeout_s)

    def note_file(self, number):
        with open(os.path.join(self.dir, "mess%d.txt" % number), "rb") as f:
            return f.read()


def start_xvfb(screen, xauthority, number=None):
    """Xvfb with one screen ("WxHxD") on this display number (None: the first free one), taking
    only clients with the cookie in xauthority (see write_xauthority), in a session of its own
    and ending with its parent. Waits until it says it is ready: (process, ":N"), or None when
    it ends instead (the display is taken)."""
    read_fd, write_fd = os.pipe()
    where = [] if number is None else [":%d" % number]
    xvfb = subprocess.Popen(
        ["Xvfb"] + where + ["-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten",
                            "tcp", "-noreset", "-auth", xauthority],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True, preexec_fn=die_with_parent)
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as pipe:
        reported = pipe.readline()  # the display once ready; nothing if Xvfb gave up
    if not reported.strip().isdigit():
        stop_group(xvfb)
        return None
    return xvfb, ":" + reported.strip().decode()


def write_xauthority(path):
    """A new cookie for an X server in path, as Xlib reads it: for any address and any display
    number, so it is written before the server has chosen its number."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    with open(path, "wb") as out:
        os.fchmod(out.fileno(), 0o600)
        out.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"")  # any address, any number
                  + field(b"MIT-MAGIC-COOKIE-1") + field(os.urandom(16)))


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


def stop_group(process):
    """Ends a process started in a session of its own, with all it started."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except ProcessLookupError:
        pass
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def unused_display(first=987):
    """An X display number that no server on this machine answers on now: no socket of it in
    the file system or the abstract namespace, no lock file, no TCP port."""
    def read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""
    sockets = read("/proc/net/unix")
    listening = {int(fields[1].rsplit(":", 1)[1], 16)
                 for fields in (line.split() for line in
                                (read("/proc/net/tcp") + read("/proc/net/tcp6")).splitlines()[1:])
                 if len(fields) > 3 and fields[3] == "0A"}
    for number in range(first, 6000):
        if not (os.path.exists("/tmp/.X11-unix/X%d" % number)
                or os.path.exists("/tmp/.X%d-lock" % number)
                or "/tmp/.X11-unix/X%d\n" % number in sockets
                or 6000 + number in listening):
            return number
    raise Failure("no unused X display number from %d on" % first)


def pinned_displays():
    """The X display numbers MARVILON_E2E_DISPLAYS allows ("160-199", or one number), or None
    when it is not set."""
    value = os.environ.get("MARVILON_E2E_DISPLAYS", "").strip()
    if not value:
        return None
    match = re.fullmatch(r"(\d+)(?:-(\d+))?", value)
    check(match, "MARVILON_E2E_DISPLAYS=%s is not FIRST-LAST" % value)
    first = int(match.group(1))
    last = int(match.group(2) or first)
    check(first <= last, "MARVILON_E2E_DISPLAYS=%s is an empty range" % value)
    return list(range(first, last + 1))


def main(namespace):
    """Runs the scenario named on the command line from a scenario file's functions
    scenario_NAME(opts); the exit status for ctest."""
    scenarios = {name[len("scenario_"):]: fn for name, fn in namespace.items()
                 if name.startswith("scenario_")}
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(scenarios))
    parser.add_argument("--marvilon", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--wm-delete", default="")
    parser.add_argument("--grab", default="")  # e2e_grab; without it, ImageMagick's import
    parser.add_argument("--idle", default="")  # e2e_idle: the X server's idle time
    # e2e_console_held: the terminal answers as a console held by a compositor
    parser.add_argument("--console-held", default="")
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
        scenarios[opts.scenario](opts)
    except Skip as skip:
        log("skipped:", skip)
        return SKIP
    except Failure as failure:
        log("FAILED:", failure)
        return 1
    log("passed")
    return 0
