#!/usr/bin/python3
"""With the option on, the server learns a random name instead of the PC's in
HELO and EHLO; everything else of the greeting passes unchanged."""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veilpost_harness import RelayTestCase, run_swaks  # noqa: E402

TOKEN_HELO = rb"HELO [A-Z]{16}\r\n"
TOKEN_EHLO = rb"EHLO [A-Z]{16}\r\n"


def exactly(line):
    return re.escape(line)


# (name, NoHelo, what the client sends, size of the pieces it is sent in
# (None: one piece), how many replies that brings, patterns of the command
# lines the server receives)
RAW_CASES = [
    ("HELO rewritten", "1", b"HELO pc.example.org\r\n", None, 1, [TOKEN_HELO]),
    ("lower-case helo rewritten", "1", b"helo pc.example.org\r\n", None, 1, [TOKEN_HELO]),
    ("HELO kept with the option off", "0", b"HELO pc.example.org\r\n", None, 1, [exactly(b"HELO pc.example.org\r\n")]),
    ("EHLO rewritten too", "1", b"EHLO pc.example.org\r\n", None, 1, [TOKEN_EHLO]),
    ("EHLO kept with the option off", "0", b"EHLO pc.example.org\r\n", None, 1, [exactly(b"EHLO pc.example.org\r\n")]),
    ("HELO without a name kept", "1", b"HELO\r\n", None, 1, [exactly(b"HELO\r\n")]),
    ("only the HELO line of a piece rewritten", "1", b"HELO pc.example.org\r\nNOOP\r\n", None, 2,
     [TOKEN_HELO, exactly(b"NOOP\r\n")]),
    ("HELO after another command in the same piece rewritten", "1", b"NOOP\r\nHELO pc.example.org\r\n", None, 2,
     [exactly(b"NOOP\r\n"), TOKEN_HELO]),
    ("HELO arriving in pieces of 3 bytes rewritten", "1", b"HELO pc.example.org\r\n", 3, 1, [TOKEN_HELO]),
]


class HeloTests(RelayTestCase):

    def test_swaks_greeting(self):
        cases = (("HELO, option on", "SMTP", b"HELO", "1", rb"[A-Z]{16}"),
                 ("HELO, option off", "SMTP", b"HELO", "0", rb"myhost"),
                 ("EHLO, option on", "ESMTP", b"EHLO", "1", rb"[A-Z]{16}"),
                 ("EHLO, option off", "ESMTP", b"EHLO", "0", rb"myhost"))
        for name, protocol, verb_sent, nohelo, expected in cases:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nohelo=nohelo)
                done = run_swaks(vp.port, "--protocol", protocol, "--helo", "myhost",
                                 "--data", "Subject: helo\r\n\r\nbody\r\n")
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                session = server.wait_session(0)
                self.assertEqual(len(session.greetings), 1)
                verb, name_seen = session.greetings[0]
                self.assertEqual(verb, verb_sent)
                self.assertRegex(name_seen, rb"\A" + expected + rb"\Z")
                self.assertEqual(session.command_verbs(), [verb_sent, b"MAIL", b"RCPT", b"DATA", b"QUIT"])
                self.assertEqual(len(session.messages), 1)
                self.assertNotIn("myhost", vp.stdout() if nohelo == "1" else "")

    def test_helo_line_on_the_wire(self):
        for name, nohelo, sent, piece, replies, patterns in RAW_CASES:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nohelo=nohelo)
                client = self.connect(vp)
                client.read_reply()
                client.send(sent, piece=piece)
                for _ in range(replies):
                    self.assertTrue(client.read_reply().startswith(b"250"))
                client.command(b"QUIT\r\n", b"221")
                session = server.wait_session(0)
                self.assertEqual(len(session.commands), len(patterns) + 1, session.commands)
                for line, pattern in zip(session.commands, patterns):
                    self.assertRegex(line, rb"\A" + pattern + rb"\Z")


if __name__ == "__main__":
    unittest.main(verbosity=2)
