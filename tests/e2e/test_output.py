#!/usr/bin/python3
"""What the headless program shows and keeps: the traffic log on stdout, the
status lines on stderr, the settings file, and its end on a signal."""

import base64
import os
import signal
import socket
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from capture_smtp_server import bind_low_port, free_low_port  # noqa: E402
from veilpost_harness import (DROPPED_PREFIX, SEPARATOR_LOG, RelayTestCase, SmtpClient, ini_text,  # noqa: E402
                              message, run_swaks)

PILCROW = "\u00b6"
USER, PASSWORD = "alice", "Geheim42"
PLAIN_CREDENTIALS = base64.b64encode(b"\0alice\0Geheim42").decode()


def lines_starting(text, prefix):
    return [line for line in text.splitlines() if line.startswith(prefix)]


class OutputTests(RelayTestCase):

    def test_traffic_log_on_stdout(self):
        server = self.start_server()
        vp = self.relay_to(server, nolist="X-MAILER", nohelo="1")
        client = SmtpClient(vp.port)
        client.read_reply()
        client.command(b"HELO myhost\r\n", b"250")
        client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
        client.command(b"RCPT TO:<bob@example.org>\r\n", b"250")
        client.command(b"DATA\r\n", b"354")
        client.send(message([b"From: Alice <alice@example.org>\r\n", b"X-Mailer: Mailer 1.0\r\n", b" (build 7)\r\n",
                             b"Subject: Log\r\n"], b"Body text\r\n") + b".\r\n")
        client.read_reply()
        client.command(b"QUIT\r\n", b"221")
        client.close()
        second = SmtpClient(vp.port)
        second.read_reply()
        second.command(b"QUIT\r\n", b"221")
        second.close()
        vp.wait_stdout_count(SEPARATOR_LOG, 2)
        self.assertEqual(vp.stop(), 0)
        log = vp.stdout()
        token = server.wait_session(0).greetings[0][1].decode()

        with self.subTest("server data with a pilcrow before its CR"):
            self.assertIn("220 capture.test ESMTP capture ready" + PILCROW + "\r\n", log)
        with self.subTest("client data as forwarded: the rewritten HELO"):
            self.assertIn("HELO %s%s\r\n" % (token, PILCROW), log)
            self.assertNotIn("myhost", log)
        with self.subTest("dropped lines marked, kept lines not"):
            header = ("From: Alice <alice@example.org>" + PILCROW + "\r\n"
                      + DROPPED_PREFIX + "X-Mailer: Mailer 1.0" + PILCROW + "\r\n"
                      + DROPPED_PREFIX + " (build 7)" + PILCROW + "\r\n"
                      + "Subject: Log" + PILCROW + "\r\n")
            self.assertIn(header, log)
            self.assertEqual(log.count(DROPPED_PREFIX), 2)
            self.assertIn("Body text" + PILCROW + "\r\n", log)
        with self.subTest("one separator per mail program, after its dialogue"):
            self.assertEqual(log.count(SEPARATOR_LOG), 2)
            self.assertLess(log.index("221 2.0.0 bye"), log.index(SEPARATOR_LOG))
            self.assertTrue(log.endswith(SEPARATOR_LOG), log[-200:])
        with self.subTest("every CR has its pilcrow"):
            self.assertEqual(log.count("\r"), log.count(PILCROW + "\r"))

    def test_auth_credentials_masked_in_the_log(self):
        def swaks(mechanism):
            def run(port):
                done = run_swaks(port, "--auth", mechanism, "--auth-user", USER, "--auth-password", PASSWORD,
                                 "--data", "Subject: auth\r\n\r\nbody\r\n")
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            return run

        def plain_after_prompt(port):
            client = SmtpClient(port)
            client.read_reply()
            client.command(b"EHLO client.test\r\n", b"250")
            client.command(b"AUTH PLAIN\r\n", b"334")
            client.command(PLAIN_CREDENTIALS.encode() + b"\r\n", b"235")
            client.command(b"QUIT\r\n", b"221")
            client.close()

        login_secrets = [base64.b64encode(USER.encode()).decode(), base64.b64encode(PASSWORD.encode()).decode()]
        # (name, client, secrets the server must get and the log must not show, masked pieces at least)
        cases = [
            ("AUTH PLAIN with the credentials on its line", swaks("PLAIN"), [PLAIN_CREDENTIALS], 1),
            ("AUTH PLAIN answering the prompt", plain_after_prompt, [PLAIN_CREDENTIALS], 1),
            ("AUTH LOGIN", swaks("LOGIN"), login_secrets, 2),
        ]
        for name, client, secrets, masked in cases:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server)
                client(vp.port)
                session = server.wait_session(0)
                forwarded = b"".join(session.auth_lines).decode()
                vp.wait_stdout_count(SEPARATOR_LOG, 1)
                self.assertEqual(vp.stop(), 0)
                log = vp.stdout()
                for secret in secrets:
                    self.assertIn(secret, forwarded)
                    self.assertNotIn(secret, log)
                self.assertNotIn(PASSWORD, log)
                self.assertGreaterEqual(log.count("********"), masked)
                self.assertIn("235 2.7.0 Authentication successful", log)

    def test_status_lines_on_stderr(self):
        server = self.start_server()
        vp = self.relay_to(server)
        client = SmtpClient(vp.port)
        client.read_reply()
        client.command(b"NOOP\r\n", b"250")
        # the mail program leaves first, so the client side sees the close
        client.close()
        vp.wait_stderr_count("Client: Disconnected", 1)
        self.assertEqual(vp.stop(), 0)
        status = [line for line in vp.stderr().splitlines() if line.startswith(("Client: ", "Server: "))]
        for line in ("Client: ConnectionRequest", "Server: Connected", "Server: Data received",
                     "Client: Data received", "Client: Disconnected"):
            self.assertIn(line, status)
        self.assertLess(status.index("Client: ConnectionRequest"), status.index("Server: Connected"))
        self.assertLess(status.index("Server: Connected"), status.index("Client: Disconnected"))

    def test_settings_written_back_at_start(self):
        p = free_low_port()
        defaults = dict(SvPort="25", SvName="smtp.example.com", NoHelo="1", SvTls="0", HideZone="1", HideMime="1",
                        NewMsgId="0")
        # (name, settings file text or None, port it must listen on (None: 2525 or the next free one),
        #  expected keys besides ClPort)
        cases = [
            ("no settings file", None, None, defaults),
            ("section without keys", "[Common]\r\n", None, defaults),
            ("ports with a fraction and a letter",
             ini_text(ClPort="%d.4" % p, SvPort="25a", SvName="mail.example.net", NoHelo="0"), p,
             dict(defaults, SvName="mail.example.net", NoHelo="0")),
            ("port with a letter, server port too large",
             ini_text(ClPort="%da" % p, SvPort="99999", SvName="mail.example.net", NoHelo="1"), p,
             dict(defaults, SvPort="2525", SvName="mail.example.net")),
            ("server port not a number", ini_text(ClPort=str(p), SvPort="abc"), p, dict(defaults, SvPort="2525")),
            ("stored negative list left as it is", ini_text(ClPort=str(p), NoList="X-MAILER||"), p,
             dict(defaults, NoList="X-MAILER||")),
        ]
        for name, text, port, expected in cases:
            with self.subTest(name):
                vp = self.start_veilpost(text)
                if port is None:
                    self.assertGreaterEqual(vp.port, 2525)
                else:
                    self.assertEqual(vp.port, port)
                self.assertEqual(vp.stop(), 0)
                self.assertEqual(vp.ini_values(), dict(expected, ClPort=str(vp.port)))

    def test_settings_read_at_each_use(self):
        before, after = self.start_server(), self.start_server()
        vp = self.relay_to(before, nolist="X-MAILER", nohelo="1")
        data = message([b"X-Mailer: m\r\n", b"Organization: o\r\n", b"Subject: s\r\n"])
        self.send_mail(self.connect(vp), data, greeting=b"HELO myhost\r\n")
        vp.wait_stdout_count(SEPARATOR_LOG, 1)
        with open(vp.ini_path, "w", encoding="latin-1", newline="") as f:
            f.write(ini_text(ClPort=vp.port, SvPort=after.port, SvName="127.0.0.1", NoHelo="0", NoList="ORGANIZATION",
                             SvTls="3"))
        self.send_mail(self.connect(vp), data, greeting=b"HELO myhost\r\n")

        first, second = before.wait_session(0), after.wait_session(0)
        self.assertRegex(first.greetings[0][1], rb"\A[A-Z]{16}\Z")
        self.assertEqual(first.messages, [message([b"Organization: o\r\n", b"Subject: s\r\n"])])
        self.assertEqual(second.greetings, [(b"HELO", b"myhost")])
        self.assertEqual(second.messages, [message([b"X-Mailer: m\r\n", b"Subject: s\r\n"])])

    def test_taken_port_moves_on(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        port = bind_low_port(taken)
        taken.listen()
        server = self.start_server()
        vp = self.start_veilpost(ini_text(ClPort=port, SvPort=server.port, SvName="127.0.0.1", NoHelo="1"))
        self.assertGreater(vp.port, port)
        said = [line for line in lines_starting(vp.stderr(), "Veilpost: ") if "kann nicht verwendet werden" in line]
        self.assertEqual(said, ["Veilpost: Port %d kann nicht verwendet werden. Er wird schon benutzt, wohl von einem "
                                "anderen Programm. Veilpost wartet jetzt auf Port %d; stellen Sie Ihr Mail-Programm "
                                "auf diesen Port um." % (port, vp.port)])
        client = self.connect(vp)
        self.assertTrue(client.read_reply().startswith(b"220"))
        client.close()
        self.assertEqual(vp.stop(), 0)
        self.assertEqual(vp.ini_values()["ClPort"], str(vp.port))

    def test_signal_ends_the_program(self):
        for name, sig, with_client in (("SIGTERM", signal.SIGTERM, False), ("SIGINT", signal.SIGINT, False),
                                       ("SIGTERM with a mail program connected", signal.SIGTERM, True)):
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server)
                if with_client:
                    client = self.connect(vp)
                    self.assertTrue(client.read_reply().startswith(b"220"))
                self.assertEqual(vp.stop(sig, timeout=5), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
