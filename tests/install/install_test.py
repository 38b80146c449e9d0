#!/usr/bin/env python3
"""What an owner gets from `make install` and from the Debian package.

    install_test.py CHECK --build BUILD --tree DIR --version X.Y.Z

CHECK is one of: tree (installs BUILD into DIR as DESTDIR, prefix /usr; the others read it),
files, pages, unit, first_start, runs, console, package, reproducible. Exit status 0 passed, 1 failed, 77 skipped (a tool this
check needs is not on this machine).
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
PREFIX = "/usr"
PROGRAMS = ["marvilon", "fgi", "songc", "render-midi"]
DEMO = ["marvilon.fgi", "message.voc", "comingup.voc", "tankyou.voc", "mailbox.voc", "bye.voc",
        "KAP.IBK", "demo.mid"]
PAGES = ["marvilon.1.gz", "fgi.1.gz", "songc.1.gz", "render-midi.1.gz"]
UNIT = "lib/systemd/user/marvilon.service"
# Every file of the install, relative to the prefix; nothing more, nothing less.
EXPECTED = sorted(
    ["bin/" + p for p in PROGRAMS]
    + ["share/marvilon/demo/" + f for f in DEMO]
    + ["share/man/man1/" + p for p in PAGES]
    + [UNIT, "share/doc/marvilon/README.md", "share/doc/marvilon/examples/owner.conf",
       "share/doc/marvilon/copyright", "share/doc/marvilon/changelog.gz"])
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


def run(args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 120)
    return subprocess.run(args, **kw)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Skip("%s is not on this machine" % tool)


def root(opts):
    return os.path.join(opts.tree, PREFIX.lstrip("/"))


def files_under(top):
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), top))
    return sorted(found)


def check_tree(opts):
    shutil.rmtree(opts.tree, ignore_errors=True)
    done = run(["cmake", "--install", opts.build, "--prefix", PREFIX],
               env=dict(os.environ, DESTDIR=opts.tree))
    check(done.returncode == 0, "cmake --install failed:\n" + done.stdout + done.stderr)


def check_files(opts):
    found = files_under(root(opts))
    missing = sorted(set(EXPECTED) - set(found))
    extra = sorted(set(found) - set(EXPECTED))
    check(not missing and not extra,
          "install differs; missing: %s; not expected: %s" % (missing, extra))
    for program in PROGRAMS:
        check(os.access(os.path.join(root(opts), "bin", program), os.X_OK),
              program + " is not executable")
    unit = open(os.path.join(root(opts), UNIT)).read()
    # The prefix of the install, not of the build, is the one the unit names.
    check("ExecStart=/usr/bin/marvilon --no-message" in unit, "the unit does not start /usr/bin/marvilon")
    check("/usr/share/marvilon/demo" in unit, "the unit does not copy the installed demo")
    check(not re.search(r"@[A-Z]+@", unit), "the unit has a placeholder left")


def long_options(help_text):
    words = re.split(r"[\s=,\[\]|]+", help_text)
    return sorted({w for w in words if w.startswith("--") and len(w) > 2})


def check_pages(opts):
    need("man")
    for page in PAGES:
        path = os.path.join(root(opts), "share/man/man1", page)
        done = run(["man", "--warnings", "-l", path],
                   env=dict(os.environ, MANWIDTH="80"))
        check(done.returncode == 0, "man -l %s failed: %s" % (page, done.stderr))
        check(done.stderr.strip() == "", "man -l %s warns:\n%s" % (page, done.stderr))
        text = done.stdout
        check("NAME" in text and "SYNOPSIS" in text and "EXIT STATUS" in text,
              page + " lacks a section")
        check(opts.version in text, page + " does not name version " + opts.version)
        check(not re.search(r"@[A-Z]+@", text), page + " has a placeholder left")
        # Every long option the program offers is described in its page.
        program = page.split(".")[0]
        usage = run([os.path.join(root(opts), "bin", program), "--help"])
        check(usage.returncode == 0, program + " --help failed")
        for option in long_options(usage.stdout):
            check(option in text, "%s does not describe %s" % (page, option))


def check_unit(opts):
    need("systemd-analyze")
    with tempfile.TemporaryDirectory() as work:
        # The unit as installed, its paths pointing into the tree: verify also checks that the
        # programs it starts are there and that its man page is found.
        unit = open(os.path.join(root(opts), UNIT)).read().replace("/usr/", root(opts) + "/")
        path = os.path.join(work, "marvilon.service")
        with open(path, "w") as out:
            out.write(unit)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, MANPATH=os.path.join(root(opts), "share/man"),
                   XDG_RUNTIME_DIR=runtime)
        done = run(["systemd-analyze", "--user", "verify", path], env=env)
        said = (done.stdout + done.stderr).strip()
        # systemd 255 and later verify a user unit only with a system bus to ask, which a
        # container or a chroot may lack.
        if said.startswith("Failed to connect to system bus"):
            raise Skip("systemd-analyze: " + said)
        check(done.returncode == 0 and said == "", "systemd-analyze verify:\n" + said)


def check_first_start(opts):
    # The unit's first step, run as systemd would in a home without a kiosk directory: it makes
    # one from the demo, and at a later start leaves the owner's own files alone.
    unit = open(os.path.join(root(opts), UNIT)).read().replace("/usr/", root(opts) + "/")
    step = [l.split("=", 1)[1] for l in unit.splitlines() if l.startswith("ExecStartPre=")]
    check(len(step) == 1, "the unit has %d ExecStartPre lines" % len(step))
    with tempfile.TemporaryDirectory() as home:
        command = shlex.split(step[0].replace("%h", home))
        kiosk = os.path.join(home, "marvilon")
        check(run(command).returncode == 0, "the first start's copy failed")
        check(sorted(os.listdir(kiosk)) == sorted(DEMO), "the kiosk holds %s" % os.listdir(kiosk))
        with open(os.path.join(kiosk, "marvilon.fgi"), "w") as own:
            own.write("the owner's library")
        check(run(command).returncode == 0, "the next start's step failed")
        check(open(os.path.join(kiosk, "marvilon.fgi")).read() == "the owner's library",
              "a later start replaced the owner's library")
        check(not os.path.exists(os.path.join(kiosk, "demo")), "a later start copied the demo in")


def start_xvfb(xauthority):
    """An X server of its own, its cookie written to xauthority: a program elsewhere that holds
    on to the number of a display gone before cannot take this one. -noreset: a server that
    resets as its last client leaves refuses connections meanwhile."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    with open(xauthority, "wb") as out:  # for any address and display number
        os.fchmod(out.fileno(), 0o600)
        out.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"")
                  + field(b"MIT-MAGIC-COOKIE-1") + field(os.urandom(16)))
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24",
                             "-nolisten", "tcp", "-noreset", "-auth", xauthority],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    check(number.strip().isdigit(), "Xvfb did not report its display")
    return xvfb, ":" + number.strip().decode()


def wait_until(probe, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    raise Failure("no %s within %d s" % (what, timeout_s))


def board_env(**settings):
    """The environment of the board: the suite's own, less what says where its window goes or
    how it sounds (a desktop's WAYLAND_DISPLAY, SDL_VIDEODRIVER, MARVILON_FM), plus settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "MARVILON_"))
           and k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    env.update(settings)
    return env


def check_runs(opts):
    marvilon = os.path.join(root(opts), "bin", "marvilon")
    done = run([marvilon, "--version"])
    check(done.returncode == 0 and done.stdout.strip() == "marvilon " + opts.version,
          "marvilon --version said %r, status %d" % (done.stdout, done.returncode))
    need("Xvfb", "xdotool")
    with tempfile.TemporaryDirectory() as work:
        # The owner's first step: a kiosk directory copied from the installed demo.
        kiosk = os.path.join(work, "kiosk")
        shutil.copytree(os.path.join(root(opts), "share/marvilon/demo"), kiosk)
        xauthority = os.path.join(work, "xauthority")
        xvfb, display = start_xvfb(xauthority)
        board = None
        try:
            env = board_env(DISPLAY=display, XAUTHORITY=xauthority, SDL_AUDIODRIVER="dummy",
                            ASAN_OPTIONS="detect_leaks=0")
            # As the unit starts it: nobody at the keyboard, no terminal.
            board = subprocess.Popen([marvilon, "--no-message"], cwd=kiosk, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True)
            xdotool = lambda *a: run(["xdotool"] + list(a), env=env).stdout.split()

            def window():
                if board.poll() is not None:
                    raise Failure("the board ended at once: " + board.communicate()[1])
                found = xdotool("search", "--onlyvisible", "--name", "^marvilon$")
                return found[-1] if found else None

            window_id = wait_until(window, 30, "marvilon window")
            # The owner comes back: any key but Escape ends the run after the slide.
            xdotool("windowfocus", "--sync", window_id)
            xdotool("key", "space")
            out, err = board.communicate(timeout=60)
            check(board.returncode == 0, "the board ended with status %d: %s"
                  % (board.returncode, err))
            check("To order additional images" in out, "no trailer:\n" + out)
            check("Sorry" not in out, "the board did not find its library:\n" + out)
        finally:
            for process in (board, xvfb):
                if process is not None and process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()


def check_console(opts):
    # The console path as far as a machine without a graphics card goes: the installed board
    # asked for KMS/DRM ends at once with the card message and names the cause.
    if os.path.exists("/dev/dri"):
        raise Skip("this machine has a graphics card: the board would take over its console")
    with tempfile.TemporaryDirectory() as kiosk:
        for name in DEMO:
            shutil.copy(os.path.join(root(opts), "share/marvilon/demo", name), kiosk)
        env = board_env(SDL_VIDEODRIVER="kmsdrm", SDL_AUDIODRIVER="dummy",
                        ASAN_OPTIONS="detect_leaks=0")
        done = run([os.path.join(root(opts), "bin", "marvilon"), "--no-message"], cwd=kiosk,
                   env=env, stdin=subprocess.DEVNULL, timeout=30)
        check(done.returncode == 1, "status %d, not 1" % done.returncode)
        check("This does not appear to be a standard VGA card." in done.stdout,
              "no card message:\n" + done.stdout)
        check('the video driver "kmsdrm"' in done.stderr, "the cause is not named:\n" + done.stderr)


def cpack(build, into, env=None):
    """The Debian package of BUILD into the folder INTO, made as a developer on Debian or Ubuntu
    makes it: their own group may write what they make (umask 002)."""
    done = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                "-B", into], env=env, timeout=300, preexec_fn=lambda: os.umask(0o002))
    check(done.returncode == 0, "cpack failed:\n" + done.stdout + done.stderr)


def check_package(opts):
    need("cpack", "dpkg-deb", "dpkg")
    with tempfile.TemporaryDirectory() as work:
        cpack(opts.build, work)
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        deb = os.path.join(work, "marvilon_%s_%s.deb" % (opts.version, arch))
        check(os.path.exists(deb), "no %s; cpack wrote %s" % (deb, os.listdir(work)))
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libsdl2-2.0-0", "libadplug"):
            check(library in depends, "Depends lacks %s: %s" % (library, depends))
        # Where libheif's HEVC decoder is a plugin of its own, fgi's HEIC import needs it.
        plugin = run(["dpkg-query", "-W", "-f=${Status}", "libheif-plugin-libde265"]).stdout
        if "install ok installed" in plugin:
            check("libheif-plugin-libde265" in depends,
                  "Depends lacks libheif-plugin-libde265: " + depends)
        recommends = run(["dpkg-deb", "-f", deb, "Recommends"]).stdout
        check("libegl1" in recommends and "libgl1-mesa-dri" in recommends,
              "Recommends lacks what the console's window needs: " + recommends)
        check(run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip() == opts.version,
              "the package's version is not " + opts.version)
        listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
        packaged = sorted(os.path.relpath(line.split()[-1], "./usr") for line in listing
                          if not line.startswith("d"))
        # The package holds exactly what `make install PREFIX=/usr` puts there, in folders
        # only root may write.
        check(packaged == EXPECTED, "the package holds %s" % packaged)
        modes = sorted({line.split()[0] for line in listing if line.startswith("d")})
        check(modes == ["drwxr-xr-x"], "the package's folders are %s" % modes)
        # Debian's own checks: an error or a warning is something a distro would refuse, and
        # so is a program of a hardened build without the hardening Debian builds its own with
        # (an info tag). A lintian that ends without checking (an option it does not know) says
        # so in its status alone; its line about running as root is no tag, only a line on
        # standard error.
        if shutil.which("lintian"):
            done = run(["lintian", "--display-info", deb], timeout=300)
            faults = [l for l in done.stdout.splitlines() if l.startswith(("E:", "W:")) or
                      opts.hardened and l.startswith("I:") and ": hardening-" in l]
            check(done.returncode == 0 and not faults, "lintian ended with status %d:\n%s%s"
                  % (done.returncode, done.stdout, done.stderr))


def make_package(build, into, epoch):
    cpack(build, into, env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
    debs = [n for n in os.listdir(into) if n.endswith(".deb")]
    check(len(debs) == 1, "cpack wrote %s" % os.listdir(into))
    with open(os.path.join(into, debs[0]), "rb") as deb:
        return deb.read()


def check_reproducible(opts):
    # One commit, one package: what is built holds neither the checkout's nor the build's
    # folder (a stripped program keeps a build ID made from its debug information) ...
    for program in PROGRAMS:
        with open(os.path.join(root(opts), "bin", program), "rb") as built:
            data = built.read()
        for folder in (opts.build, SOURCE):
            check(folder.encode() not in data, "%s holds the folder %s" % (program, folder))
    # ... a voice cue spoken again is the same file ...
    need("espeak-ng", "sox")
    with tempfile.TemporaryDirectory() as work:
        again = os.path.join(work, "bye.voc")
        done = run(["cmake", "-DESPEAK=" + shutil.which("espeak-ng"), "-DSOX=" + shutil.which("sox"),
                    "-DTEXT=Goodbye!", "-DOUT=" + again, "-P",
                    os.path.join(SOURCE, "assets/cues/make_cue.cmake")])
        check(done.returncode == 0, "make_cue failed:\n" + done.stdout + done.stderr)
        with open(again, "rb") as one, open(os.path.join(root(opts), "share/marvilon/demo/bye.voc"),
                                            "rb") as other:
            check(one.read() == other.read(), "bye.voc spoken again differs from the demo's")
        # ... and two packages made a second apart are the same, byte for byte.
        need("cpack", "dpkg-deb")
        os.mkdir(os.path.join(work, "one"))
        os.mkdir(os.path.join(work, "two"))
        first = make_package(opts.build, os.path.join(work, "one"), 1766000000)
        time.sleep(1.1)
        second = make_package(opts.build, os.path.join(work, "two"), 1766000000)
        check(first == second, "two packages of one build differ")


CHECKS = {"tree": check_tree, "files": check_files, "pages": check_pages, "unit": check_unit,
          "first_start": check_first_start, "runs": check_runs, "console": check_console,
          "package": check_package, "reproducible": check_reproducible}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--build", required=True)
    parser.add_argument("--tree", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--hardened", action="store_true")
    opts = parser.parse_args()
    opts.build, opts.tree = os.path.abspath(opts.build), os.path.abspath(opts.tree)
    try:
        CHECKS[opts.check](opts)
    except Skip as why:
        print("skipped:", why)
        return SKIP
    except (Failure, subprocess.TimeoutExpired) as why:
        print("FAILED:", why)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
