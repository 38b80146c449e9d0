#!/usr/bin/env python3
"""The board on a Wayland desktop, without X: a weston of its own (the X11 backend on a private
Xvfb, so that xdotool's keys reach it as a keyboard), the board in a copy of the demo with only
WAYLAND_DISPLAY set. Checks that the slides show full screen, that a note is taken and saved,
and that the compositor ending under an open note saves the note and ends the run as a lost
display does (status 1 and one line), so that the unit starts the board again.

Exit status 0 passed, 1 failed, 77 skipped (no weston, Xvfb, xdotool or ImageMagick here)."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from driver import die_with_parent, start_xvfb, write_xauthority  # noqa: E402

W, H = 1024, 768


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(what, deadline_s, probe, step_s=0.5):
    end = time.monotonic() + deadline_s
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure("waited %d s for %s" % (deadline_s, what))
        time.sleep(step_s)


class Desk:
    def __init__(self, work, marvilon, demo):
        self.work = work
        self.marvilon = marvilon
        self.runtime = os.path.join(work, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.kiosk = os.path.join(work, "kiosk")
        shutil.copytree(demo, self.kiosk)
        self.log = open(os.path.join(work, "servers.log"), "w")
        self.procs = []
        # Only clients with its cookie, as in the end-to-end suite: another program's window on
        # this X server could take the keys meant for weston.
        self.xauthority = os.path.join(work, "xauthority")
        write_xauthority(self.xauthority)
        started = start_xvfb("1280x1024x24", self.xauthority)
        check(started is not None, "Xvfb did not start")
        self.xvfb, self.display = started
        self.procs.append(self.xvfb)
        self.socket = "wayland-marvilon-test"
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--socket=" + self.socket, "--use-pixman",
             "--debug", "--idle-time=0", "--width=%d" % W, "--height=%d" % H],
            env=dict(self.x_env(), XDG_RUNTIME_DIR=self.runtime),
            stdout=self.log, stderr=self.log, preexec_fn=die_with_parent)
        self.procs.append(self.weston)
        wait_for("weston's socket", 20,
                 lambda: os.path.exists(os.path.join(self.runtime, self.socket)))

    def x_env(self):
        return dict(os.environ, DISPLAY=self.display, XAUTHORITY=self.xauthority)

    def start_board(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("SDL_", "MARVILON_")) and k not in ("DISPLAY", "XAUTHORITY")}
        # As in the end-to-end suite: a sanitised build's leak check at exit would change the
        # status looked at (the graphics libraries keep blocks until the process ends).
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket,
                   SDL_AUDIODRIVER="dummy", ASAN_OPTIONS="detect_leaks=0")
        self.err = open(os.path.join(self.work, "board.err"), "w+")
        self.board = subprocess.Popen([self.marvilon, "--no-message"], cwd=self.kiosk, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=self.err)
        self.procs.append(self.board)

    def screenshot(self):
        """The compositor's output as rows of (r, g, b)."""
        for old in glob.glob(os.path.join(self.work, "wayland-screenshot*.png")):
            os.remove(old)
        subprocess.run(["weston-screenshooter"], cwd=self.work, timeout=20, check=True,
                       env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime,
                                WAYLAND_DISPLAY=self.socket),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        png = glob.glob(os.path.join(self.work, "wayland-screenshot*.png"))[0]
        raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True,
                             stdout=subprocess.PIPE).stdout
        check(len(raw) == W * H * 3, "screenshot of %d bytes, not %d x %d" % (len(raw), W, H))
        return raw

    @staticmethod
    def pixel(raw, x, y):
        i = (y * W + x) * 3
        return tuple(raw[i:i + 3])

    def key(self, *keys):
        subprocess.run(["xdotool", "mousemove", str(W // 2), str(H // 2), "key"] + list(keys),
                       env=self.x_env(), check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "60", text],
                       env=self.x_env(), check=True)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def shows_slide(desk):
    """A slide full screen: the screen's corners are the slide's black, no desktop around it."""
    raw = desk.screenshot()
    corners = [desk.pixel(raw, x, y) for x, y in ((2, 2), (W - 3, 2), (2, H - 3), (W - 3, H - 3))]
    return all(c == (0, 0, 0) for c in corners)


def shows_note(desk):
    r, g, b = desk.pixel(desk.screenshot(), W // 2, H // 2)
    return r > 200 and g > 200 and b < 150  # the sticky note's yellow


def note_text(desk, n):
    path = os.path.join(desk.kiosk, "mess%d.txt" % n)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def run(desk):
    desk.start_board()
    wait_for("the first slide full screen", 60, lambda: shows_slide(desk))

    desk.key("Escape")
    wait_for("the sticky note", 30, lambda: shows_note(desk))
    desk.type("from wayland")
    desk.key("Escape")
    saved = wait_for("mess0.txt", 20, lambda: note_text(desk, 0))
    check(saved.startswith(b"from wayland") and saved.endswith(b"\r\n"),
          "mess0.txt reads %r" % saved)
    wait_for("the slides again", 60, lambda: shows_slide(desk))

    # The compositor goes away while a visitor types.
    desk.key("Escape")
    wait_for("the second note", 30, lambda: shows_note(desk))
    desk.type("cut off")
    time.sleep(1)
    desk.weston.terminate()
    desk.weston.wait(10)
    try:
        status = desk.board.wait(20)
    except subprocess.TimeoutExpired:
        raise Failure("the board runs on 20 s after the compositor ended")
    desk.err.seek(0)
    err = desk.err.read()
    check(status == 1, "status %d when the compositor went away, not 1 (stderr: %r)"
          % (status, err))
    check("marvilon: the display went away\n" in err, "stderr says %r" % err)
    cut = note_text(desk, 1)
    check(cut is not None and cut.startswith(b"cut off"), "mess1.txt reads %r" % cut)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--marvilon", required=True)
    ap.add_argument("--demo", required=True)
    args = ap.parse_args()
    for tool in ("weston", "weston-screenshooter", "Xvfb", "xdotool", "convert"):
        if not shutil.which(tool):
            print("skipped: no %s here" % tool)
            return 77
    work = tempfile.mkdtemp(prefix="marvilon-wayland-")
    desk = None
    try:
        desk = Desk(work, args.marvilon, args.demo)
        run(desk)
    except Failure as e:
        print("FAILED:", e)
        print("kept:", work)
        return 1
    finally:
        if desk:
            desk.close()
    shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
