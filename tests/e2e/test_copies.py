"""One running copy per settings file, headless: a second start on the same
file is refused and leaves the file and the running copy alone; a copy that
was killed leaves a lock behind that does not block the next start."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veilpost_harness import LISTENING, RelayTestCase, ini_text, wait_until  # noqa: E402
from capture_smtp_server import free_low_port  # noqa: E402


class CopiesTests(RelayTestCase):

    def run_copy(self, vp, *arguments):
        return subprocess.run([vp.exe, "--headless"] + list(arguments), cwd=vp.dir, env=vp.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30, text=True, errors="replace")

    def test_second_copy_on_the_same_file_is_refused(self):
        server = self.start_server()
        vp = self.relay_to(server)
        with open(vp.ini_path, "rb") as f:
            settings = f.read()

        for name, arguments in (("the file beside the program", ()),
                                ("the same file named with --config", ("--config", "./x/../Veilpost.ini"))):
            with self.subTest(name):
                os.makedirs(os.path.join(vp.dir, "x"), exist_ok=True)
                second = self.run_copy(vp, *arguments)
                self.assertEqual(second.returncode, 1, second.stderr)
                self.assertIn("Veilpost: Veilpost läuft bereits (Prozess %d) mit der Einstellungsdatei"
                              % vp.proc.pid, second.stderr)
                self.assertNotIn("wartet auf Port", second.stderr)
                self.assertNotIn("kann nicht verwendet werden", second.stderr)

        with open(vp.ini_path, "rb") as f:
            self.assertEqual(f.read(), settings)
        # The running copy goes on relaying on its port.
        client = self.connect(vp)
        self.assertTrue(client.read_reply().startswith(b"220"))
        client.close()
        self.assertEqual(vp.stop(), 0)
        self.assertFalse(os.path.exists(vp.ini_path + ".lock"))

    def test_another_file_beside_it_runs(self):
        vp = self.start_veilpost(ini_text(ClPort=str(free_low_port())))
        with open(os.path.join(vp.dir, "other.ini"), "w") as f:
            f.write(ini_text(ClPort=str(free_low_port())))
        other = subprocess.Popen([vp.exe, "--headless", "--config", "other.ini"], cwd=vp.dir, env=vp.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(other.kill)
        line = other.stderr.readline().decode("utf-8", "replace")
        self.assertRegex(line, LISTENING)
        other.send_signal(signal.SIGTERM)
        self.assertEqual(other.wait(10), 0)

    def test_lock_of_a_killed_copy_does_not_block_the_next_start(self):
        vp = self.start_veilpost(ini_text(ClPort=str(free_low_port())))
        port = vp.port
        vp.proc.kill()
        vp.proc.wait(10)
        self.assertTrue(os.path.exists(vp.ini_path + ".lock"))
        self.assertTrue([name for name in os.listdir(vp.dir) if name.startswith("veilpost-")],
                        "the killed copy's socket is left behind")

        err_path = os.path.join(vp.dir, "next.err")
        with open(err_path, "wb") as err:
            following = subprocess.Popen([vp.exe, "--headless"], cwd=vp.dir, env=vp.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(following.kill)

        def listening():
            self.assertIsNone(following.poll(), "the next start ended")
            with open(err_path, encoding="utf-8", errors="replace") as f:
                m = LISTENING.search(f.read())
            return m and int(m.group(1))
        # The same port again, without a word about the old lock.
        self.assertEqual(wait_until(listening, 10, "the next start to listen"), port)
        with open(err_path, encoding="utf-8", errors="replace") as f:
            self.assertNotIn("läuft bereits", f.read())
        following.send_signal(signal.SIGTERM)
        self.assertEqual(following.wait(10), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
