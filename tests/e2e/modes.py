#!/usr/bin/env python3
"""The display modes the board chooses: 640 x 480 in a window or full screen, 320 x 200 when
told to keep to plain VGA, and no display at all."""
import subprocess
import sys

import driver
from board import check_note_file, end_run, greet, type_note
from driver import Session
from expect import Failure, check, log, wait_until
from screen import pixel_aspect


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
            aspect = pixel_aspect(*slide)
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


def check_black_sides(s, failure):
    """On a 1024 x 576 screen, the 4:3 picture leaves bars of 128 pixels at its sides: black."""
    image = s.screenshot()
    bars = [image.rgb(x, y) for y in range(0, 576, 8) for x in list(range(0, 126, 6)) +
            list(range(898, 1024, 6))]
    check(set(bars) == {(0, 0, 0)}, failure)


def scenario_full_screen(opts):
    """Full screen on a wide (16:9) monitor: the 4:3 picture in the middle, black at its sides."""
    with Session(opts, window=False, screen=(1024, 576)) as s:
        greet(s, "full screen")
        s.find_window()
        wx, wy, ww, wh = s.geometry()
        check((ww, wh) == (1024, 576), "full screen window is %dx%d, not the display" % (ww, wh))
        s.wait_slide("full screen")
        s.shot("slide")
        check_black_sides(s, "the sides of a 4:3 picture on a wide screen are not black")
        s.key("Escape")
        s.wait_note()
        # As fast as X delivers keys (a paste): not one is lost.
        fast = "the quick brown fox jumps over the lazy dog " * 3
        s.type(fast, delay_ms=0)
        s.wait_note_shows(fast)
        s.key("Escape")
        s.wait_slide("full screen")
        check_note_file(s, 0, fast)
        end_run(s, [fast])


def scenario_gl_renderer(opts):
    """Drawn through SDL's GL renderer, as on a desktop with a GPU (here named by
    SDL_RENDER_DRIVER): making it replaces the board's X window by one with GL, and the run goes
    on in the new one instead of ending as if the window had been destroyed."""
    with Session(opts, window=False, screen=(1024, 576),
                 env={"SDL_RENDER_DRIVER": "opengl"}) as s:
        greet(s, "through GL")
        # The first window may still be there when it is looked for, and gone the next moment.
        for attempt in range(3):
            s.find_window()
            try:
                s.wait_slide("through GL")
                break
            except Failure:
                if attempt == 2 or s.window_gone():
                    raise
        s.shot("slide")
        check_black_sides(s, "the sides of the picture are not black")
        type_note(s, "drawn by GL")
        s.key("Escape")
        s.wait_slide("through GL")
        check_note_file(s, 0, "drawn by GL")
        end_run(s, ["drawn by GL"])


def scenario_sixteen_bit_display(opts):
    """Full screen on a display of depth 16, whose pixels are 16 bits: the picture, the bars
    and the note as on any other."""
    with Session(opts, window=False, screen=(1024, 576), depth=16) as s:
        greet(s, "sixteen bits")
        s.find_window()
        check(s.geometry()[2:] == (1024, 576), "the window does not cover the display")
        s.wait_slide("sixteen bits")
        s.shot("slide")
        check_black_sides(s, "the sides of the picture are not black")
        s.key("Escape")
        note = s.wait_note()
        check(note.looks_right(), "the note is not whole")
        s.type("in sixteen bits")
        s.wait_note_shows("in sixteen bits")
        s.shot("note")
        s.key("Escape")
        s.wait_slide("sixteen bits")
        check_note_file(s, 0, "in sixteen bits")
        end_run(s, ["in sixteen bits"])


def scenario_screen_changes_size(opts):
    """Full screen with no window manager, and the screen changes size while the board runs
    (xrandr: a monitor or TV switched to another mode): the window follows, the picture is
    laid out again at 4:3 in the new size, and back."""
    with Session(opts, window=False, screen=(1024, 576)) as s:
        def xrandr(*args):
            done = subprocess.run(["xrandr"] + list(args), env=s.x_env(), capture_output=True,
                                  text=True)
            check(done.returncode == 0, "xrandr %s: %s" % (" ".join(args), done.stderr.strip()))

        def screen_is(size):
            wait_until(lambda: s.geometry() == (0, 0) + size,
                       "the window at 0,0 in %d x %d" % size)

        greet(s, "follows")
        s.find_window()
        s.wait_slide("follows")
        xrandr("--newmode", "640x480", "25.17", "640", "656", "752", "800", "480", "490", "492",
               "525")
        xrandr("--addmode", "screen", "640x480")
        xrandr("--output", "screen", "--mode", "640x480")
        screen_is((640, 480))
        s.wait_slide("follows")
        s.shot("smaller")
        s.key("Escape")
        note = s.wait_note()
        check(note.looks_right(), "the note is not whole on the smaller screen")
        xrandr("--output", "screen", "--mode", "1024x576")
        screen_is((1024, 576))
        s.type("both sizes")
        s.wait_note_shows("both sizes")
        s.shot("again")
        check_black_sides(s, "the sides of the picture are not black")
        s.key("Escape")
        s.wait_slide("follows")
        check_note_file(s, 0, "both sizes")
        end_run(s, ["both sizes"])


def scenario_no_display(opts):
    with Session(opts, display=False) as s:
        greet(s)
        s.wait_pane("This does not appear to be a standard VGA card.")
        # and on standard error, why and what to do
        s.wait_pane("marvilon: no display: no X11 or Wayland display in the environment")
        check(s.status() == 1, "exit status not 1")
        s.check_terminal_restored()


def scenario_eight_bit_display(opts):
    """An X server at depth 8 (a colour map) cannot show the board's window: it says so and
    ends as without a display, not showing its slides to nobody."""
    with Session(opts, screen=(800, 600), depth=8) as s:
        greet(s)
        s.wait_pane("This does not appear to be a standard VGA card.")
        s.wait_pane("has no pixel format the board can draw in")
        check(s.status() == 1, "exit status not 1")
        s.check_terminal_restored()


def scenario_dead_display(opts):
    """DISPLAY names an X server that is not there (a stale setting from another session): the
    same as no display at all. The number is one no server of this machine has."""
    display = ":%d" % driver.unused_display()
    with Session(opts, display=False, env={"DISPLAY": display}) as s:
        greet(s)
        s.wait_pane("This does not appear to be a standard VGA card.")
        s.wait_pane('marvilon: no display: the X display "%s" in DISPLAY cannot be opened'
                    % display)
        check(s.status() == 1, "exit status not 1")
        s.check_terminal_restored()


def scenario_refused_display(opts):
    """DISPLAY names the session's X server, but the board has no cookie of it (a unit started
    without the session's XAUTHORITY): it says that the server refused it, not that the
    display is not there."""
    with Session(opts, env={"XAUTHORITY": "/nonexistent/.Xauthority"}) as s:
        greet(s)
        s.wait_pane("This does not appear to be a standard VGA card.")
        s.wait_pane('marvilon: no display: the X server of "%s" in DISPLAY is running but '
                    'refused the board' % s.display)
        check(s.status() == 1, "exit status not 1")
        s.check_terminal_restored()


if __name__ == "__main__":
    sys.exit(driver.main(globals()))
