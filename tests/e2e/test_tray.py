"""The notification-area icon, for real: the program runs under Xvfb next to
a real tray (trayer), and xdotool presses the mouse over its icon. Run inside
xvfb-run (CMake does that)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capture_smtp_server import free_low_port  # noqa: E402
from veilpost_harness import binary_path, ini_text, wait_until  # noqa: E402

# Button centres in the main window, from its fixed layout.
AUSBLENDEN = (562, 336)
ENDE = (468, 336)


def xdotool(*args):
    done = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=10)
    return done.stdout.split()


def visible_veilpost_windows():
    """(window id, width) of every mapped window of the program."""
    found = []
    for wid in xdotool("search", "--onlyvisible", "--class", "veilpost"):
        geometry = dict(line.strip().split(": ", 1) for line in
                        subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True,
                                       text=True, timeout=10).stdout.replace("=", ": ").splitlines() if ": " in line)
        found.append((wid, int(geometry.get("WIDTH", "0"))))
    return found


def tray_icons():
    return [wid for wid, width in visible_veilpost_windows() if width < 64]


def tray_icon():
    icons = tray_icons()
    return icons[0] if icons else None


def main_window_shown():
    return [wid for wid, width in visible_veilpost_windows() if width >= 600]


@unittest.skipUnless(os.environ.get("DISPLAY") and shutil.which("trayer") and shutil.which("xdotool"),
                     "needs an X display, trayer and xdotool")
class TrayTests(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # One tray for all tests: a second trayer on the same display does not always come up.
        # xvfb-run may start us before the display takes connections; a tray that could not
        # open it has ended, and is started again.
        deadline = time.monotonic() + 15
        while True:
            cls.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                         "--width", "100", "--heighttype", "pixel", "--height", "32"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            remaining = max(0.1, deadline - time.monotonic())
            try:
                wait_until(lambda: cls.tray.poll() is not None or xdotool("search", "--class", "trayer"), remaining,
                           "the tray")
            except AssertionError:
                cls.tearDownClass()
                raise
            if cls.tray.poll() is None:
                return
            if time.monotonic() >= deadline:
                raise AssertionError("the tray could not open the display")
            time.sleep(0.2)

    @classmethod
    def tearDownClass(cls):
        cls.tray.kill()
        cls.tray.wait(10)

    def setUp(self):
        self.folder = folder = tempfile.mkdtemp(prefix="veilpost-tray-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.exe = os.path.join(folder, "veilpost")
        shutil.copy2(binary_path(), self.exe)
        self.ini = os.path.join(folder, "Veilpost.ini")
        with open(self.ini, "w") as f:
            f.write(ini_text(ClPort=str(free_low_port())))
        # TMPDIR: the socket of the running copy goes with the folder, even after a kill.
        self.env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=folder, TMPDIR=folder)
        self.program = self.start_copy("/AUTOSTART")
        self.addCleanup(self.program.wait, 10)
        self.addCleanup(self.program.kill)

    def start_copy(self, *arguments):
        return subprocess.Popen([self.exe] + list(arguments), cwd=self.folder, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def press(self, window, x, y, button):
        xdotool("mousemove", "--window", window, str(x), str(y), "click", str(button))

    def test_icon_brings_the_hidden_window_back_and_ende_ends(self):
        icon = wait_until(tray_icon, 15, "the tray icon")
        # started with /AUTOSTART: only the icon is to be seen
        time.sleep(0.5)
        self.assertEqual(main_window_shown(), [])

        for name, button in (("left press", 1), ("right press", 3)):
            with self.subTest(name):
                self.press(icon, 10, 12, button)
                window = wait_until(main_window_shown, 10, "the main window after a %s" % name)[0]
                self.press(window, *AUSBLENDEN, 1)
                wait_until(lambda: not main_window_shown(), 10, "the window to hide again")
                self.assertIsNone(self.program.poll())
                self.assertIsNotNone(tray_icon())

        self.press(icon, 10, 12, 1)
        window = wait_until(main_window_shown, 10, "the main window")[0]
        self.press(window, *ENDE, 1)
        self.assertEqual(self.program.wait(timeout=10), 0)
        self.assertIsNone(tray_icon())

    def test_second_start_brings_the_running_copy_to_the_front(self):
        wait_until(tray_icon, 15, "the tray icon")
        with open(self.ini, "rb") as f:
            settings = f.read()
        self.assertEqual(main_window_shown(), [])

        # At logon, a copy that runs already is all that is wanted.
        at_logon = self.start_copy("/AUTOSTART")
        self.assertEqual(at_logon.wait(timeout=20), 0)
        time.sleep(0.5)
        self.assertEqual(main_window_shown(), [])

        # Started by hand, it shows the running copy's window, hidden in the
        # tray until now, and ends.
        second = self.start_copy()
        self.assertEqual(second.wait(timeout=20), 0)
        wait_until(main_window_shown, 10, "the running copy's window")
        self.assertIsNone(self.program.poll())
        self.assertEqual(len(tray_icons()), 1)
        with open(self.ini, "rb") as f:
            self.assertEqual(f.read(), settings)


if __name__ == "__main__":
    unittest.main(verbosity=2)
