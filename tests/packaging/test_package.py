"""The Debian package as a user gets it: unpacked into a temporary root, its
files where the system looks for them, the menu entry, unit and metadata
pointing at files the package holds, and the unpacked program answering
--version and --help and relaying a message headless on a settings file
named with --config."""

import configparser
import gzip
import os
import re
import signal
import smtplib
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from aiosmtpd_peer import AiosmtpdPeer  # noqa: E402
from capture_smtp_server import free_low_port  # noqa: E402
from unpacked_package import UnpackedPackage  # noqa: E402
from veilpost_harness import LISTENING, wait_until  # noqa: E402

PROGRAM = "/usr/bin/veilpost"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
METAINFO = "/usr/share/metainfo/example.tallwood.veilpost.metainfo.xml"
DESKTOP = "/usr/share/applications/veilpost.desktop"
UNIT = "/usr/lib/systemd/user/veilpost.service"


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.package = UnpackedPackage()

    @classmethod
    def tearDownClass(cls):
        cls.package.cleanup()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="veilpost-home-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.home])

    def env(self):
        """A user of its own and no display, as under a user service."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        return env

    def settings_files(self):
        """Every Veilpost.ini below the home folder and the unpacked root."""
        found = []
        for top in (self.home, self.package.root):
            for folder, _, files in os.walk(top):
                found += [os.path.join(folder, f) for f in files if f.endswith(".ini")]
        config = os.path.join(self.home, ".config", "Veilpost")
        if os.path.isdir(config):
            found.append(config + "/")
        return sorted(found)

    def test_files_are_where_the_system_looks(self):
        expected = [(PROGRAM, 0o755), (DESKTOP, 0o644), (METAINFO, 0o644), (UNIT, 0o644),
                    ("/usr/share/icons/hicolor/scalable/apps/veilpost.svg", 0o644),
                    ("/usr/share/veilpost/hilfe.htm", 0o644),
                    ("/usr/share/man/man1/veilpost.1.gz", 0o644),
                    ("/usr/share/doc/veilpost/copyright", 0o644),
                    ("/usr/share/doc/veilpost/changelog.gz", 0o644)]
        expected += [("/usr/share/icons/hicolor/%dx%d/apps/veilpost.png" % (s, s), 0o644) for s in ICON_SIZES]
        for installed, mode in expected:
            with self.subTest(installed):
                info = os.stat(self.package.path(installed))
                self.assertEqual(info.st_mode & 0o777, mode)

    def test_icons_have_the_size_of_their_folder(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                with open(self.package.path("/usr/share/icons/hicolor/%dx%d/apps/veilpost.png" % (size, size)),
                          "rb") as f:
                    head = f.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")),
                                 (size, size))

    def test_menu_entry_unit_and_metadata_name_what_the_package_holds(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.package.path(DESKTOP), encoding="utf-8")
        group = entry["Desktop Entry"]
        with self.subTest("Exec"):
            self.assertEqual(group["Exec"].split()[0], os.path.basename(PROGRAM))
            self.assertTrue(os.access(self.package.path(PROGRAM), os.X_OK))
        with self.subTest("Icon"):
            self.assertTrue(os.path.isfile(self.package.path(
                "/usr/share/icons/hicolor/48x48/apps/%s.png" % group["Icon"])))
        with self.subTest("texts in German and English"):
            for key in ("GenericName", "Comment"):
                self.assertTrue(group[key] and group[key + "[de]"] and group[key] != group[key + "[de]"], key)
            self.assertEqual(group["Categories"].split(";")[:2], ["Network", "Email"])

        component = ET.parse(self.package.path(METAINFO)).getroot()
        with self.subTest("metainfo"):
            self.assertEqual(component.findtext("id") + ".metainfo.xml", os.path.basename(METAINFO))
            self.assertEqual(component.findtext("launchable"), os.path.basename(DESKTOP))
            self.assertEqual(component.findtext("provides/binary"), os.path.basename(PROGRAM))
            self.assertTrue(component.findall("screenshots/screenshot/image"))

        with self.subTest("unit"):
            with open(self.package.path(UNIT), encoding="utf-8") as f:
                unit = f.read()
            self.assertRegex(unit, r"(?m)^ExecStart=%s --headless$" % re.escape(PROGRAM))
            self.assertRegex(unit, r"(?m)^Restart=on-failure$")
            self.assertRegex(unit, r"(?m)^WantedBy=default\.target$")

        with self.subTest("manual page"):
            with gzip.open(self.package.path("/usr/share/man/man1/veilpost.1.gz"), "rt", encoding="utf-8") as f:
                page = f.read()
            self.assertRegex(page, r"(?m)^\.TH VEILPOST 1 ")
            for option in ("help", "version", "headless", "config", "autostart", "full"):
                self.assertIn("\\-\\-" + option, page)

    def test_unpacked_program_answers(self):
        cases = [
            (["--version"], 0, r"Veilpost \(V\d+\.\d+[a-z]?\)\n", ""),
            (["--help"], 0, r"Aufruf: veilpost \[Optionen\]\n(.*\n)*  --config DATEI .*\n(.*\n)*", ""),
            (["--bogus"], 2, "", r"veilpost: Unbekannte Option „--bogus“\.\n\nAufruf: veilpost \[Optionen\]\n(.*\n)*"),
        ]
        for arguments, code, out, err in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run([self.package.path(PROGRAM)] + arguments, env=self.env(), capture_output=True,
                                      text=True, timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertRegex(done.stdout, "^" + out + r"\Z")
                self.assertRegex(done.stderr, "^" + err + r"\Z")
                self.assertEqual(self.settings_files(), [])

    def test_unpacked_program_relays_headless_on_the_named_settings_file(self):
        peer = AiosmtpdPeer()
        self.addCleanup(peer.close)
        settings = os.path.join(self.home, "mine", "Veilpost.ini")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w", encoding="latin-1", newline="") as f:
            f.write("[Common]\r\nClPort=%d\r\nSvName=127.0.0.1\r\nSvPort=%d\r\nNoList=X-MAILER\r\n"
                    % (free_low_port(), peer.port))
        err_path = os.path.join(self.home, "stderr.log")
        with open(err_path, "wb") as err:
            program = subprocess.Popen([self.package.path(PROGRAM), "--headless", "--config", settings],
                                       env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=err)

        def stop():
            if program.poll() is None:
                program.kill()
                program.wait(5)
        self.addCleanup(stop)

        def stderr_text():
            with open(err_path, "rb") as f:
                return f.read().decode("utf-8", "replace")

        def listening():
            self.assertIsNone(program.poll(), "veilpost ended early:\n" + stderr_text())
            m = LISTENING.search(stderr_text())
            return m and int(m.group(1))
        port = wait_until(listening, 15, "'Veilpost: wartet auf Port' on stderr")

        message = ("From: alice@example.org\r\nTo: bob@example.org\r\nSubject: package\r\n"
                   "X-Mailer: Secret Mailer 1.0\r\n\r\nHello through the package.\r\n")
        with smtplib.SMTP("127.0.0.1", port, timeout=20) as client:
            client.sendmail("alice@example.org", ["bob@example.org"], message)
        received = peer.wait_messages(1)[0]

        self.assertIn(b"Subject: package", received.original_content)
        self.assertIn(b"Hello through the package.", received.original_content)
        self.assertNotIn(b"X-Mailer", received.original_content)
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(10), 0)
        # The named file was used, and nothing was written beside the program.
        self.assertEqual(self.settings_files(), [settings])


if __name__ == "__main__":
    unittest.main(verbosity=2)
