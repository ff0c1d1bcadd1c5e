#!/usr/bin/python3
"""The header of every message reaches the server without the negative-listed
lines; every other byte arrives as the mail program sent it."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiosmtpd_peer import AiosmtpdPeer  # noqa: E402
from veilpost_harness import RelayTestCase, message, run_swaks  # noqa: E402

BODY = b"Hello Bob,\r\n\r\nsee you.\r\n"
# Lines after the header that look like listed fields are body, not header.
BODY_WITH_LOOKALIKES = b"X-Mailer: a body line\r\nOrganization: another\r\n" + BODY

# (name, stored NoList or None for no key, header lines sent, header lines expected)
NEGATIVE_LIST_CASES = [
    ("listed fields dropped", "X-MAILER|ORGANIZATION",
     [b"From: Alice <alice@example.org>\r\n", b"X-Mailer: Mailer 1.0\r\n", b"Organization: Acme\r\n",
      b"Subject: Hi\r\n"],
     [b"From: Alice <alice@example.org>\r\n", b"Subject: Hi\r\n"]),
    ("case ignored on both sides", "x-mailer|Organization",
     [b"X-MAILER: a\r\n", b"x-mailer: b\r\n", b"ORGANIZATION: c\r\n", b"To: Bob <bob@example.org>\r\n"],
     [b"To: Bob <bob@example.org>\r\n"]),
    ("entry matches the start of the whole line", "RECEIVED",
     [b"Received: from pc by mx\r\n", b"Received-SPF: pass\r\n", b"X-Received: kept\r\n", b"Subject: s\r\n"],
     [b"X-Received: kept\r\n", b"Subject: s\r\n"]),
    ("entry with its colon", "RECEIVED:",
     [b"Received: from pc by mx\r\n", b"Received-SPF: pass\r\n", b"Subject: s\r\n"],
     [b"Received-SPF: pass\r\n", b"Subject: s\r\n"]),
    ("empty entries in the stored list ignored", "X-MAILER||",
     [b"From: a@example.org\r\n", b"X-Mailer: m\r\n", b"Subject: s\r\n"],
     [b"From: a@example.org\r\n", b"Subject: s\r\n"]),
    ("separators at both ends ignored", "|ORGANIZATION|",
     [b"Organization: Acme\r\n", b"From: a@example.org\r\n"],
     [b"From: a@example.org\r\n"]),
    ("empty stored list passes everything", "",
     [b"From: a@example.org\r\n", b"X-Mailer: m\r\n"],
     [b"From: a@example.org\r\n", b"X-Mailer: m\r\n"]),
    ("no stored list passes everything", None,
     [b"From: a@example.org\r\n", b"X-Mailer: m\r\n"],
     [b"From: a@example.org\r\n", b"X-Mailer: m\r\n"]),
    ("bare LF line ends kept", "X-MAILER",
     [b"From: a@example.org\n", b"X-Mailer: m\n", b"Subject: s\r\n"],
     [b"From: a@example.org\n", b"Subject: s\r\n"]),
    ("bare CR inside a line kept", "X-MAILER",
     [b"Subject: a\rb\r\n", b"X-Mailer: m\rn\r\n", b"To: bob@example.org\r\n"],
     [b"Subject: a\rb\r\n", b"To: bob@example.org\r\n"]),
    ("8-bit bytes, vertical tab and trailing blanks kept", "X-MAILER",
     [b"Subject: Gr\xc3\xbc\xc3\x9fe \x0b aus \xe4\t \r\n", b"X-Mailer: m\r\n", b"From: a@example.org  \r\n"],
     [b"Subject: Gr\xc3\xbc\xc3\x9fe \x0b aus \xe4\t \r\n", b"From: a@example.org  \r\n"]),
]

# (name, header lines sent, header lines expected); NoList is X-MAILER|ORGANIZATION
FOLDED_CASES = [
    ("blank continuation of a dropped field",
     [b"From: a@example.org\r\n", b"X-Mailer: Mailer\r\n", b" 1.0 (build 7)\r\n", b"Subject: s\r\n"],
     [b"From: a@example.org\r\n", b"Subject: s\r\n"]),
    ("several tab continuations of a dropped field",
     [b"Organization: Acme\r\n", b"\tDivision\r\n", b"\tDepartment\r\n", b"To: bob@example.org\r\n"],
     [b"To: bob@example.org\r\n"]),
    ("continuation of a kept field kept",
     [b"Subject: a long\r\n", b"\tsubject\r\n", b"X-Mailer: m\r\n", b" folded\r\n", b"From: a@example.org\r\n",
      b" (Alice)\r\n"],
     [b"Subject: a long\r\n", b"\tsubject\r\n", b"From: a@example.org\r\n", b" (Alice)\r\n"]),
    ("two dropped folded fields in a row",
     [b"X-Mailer: m\r\n", b" 1\r\n", b"Organization: o\r\n", b"\t2\r\n", b"From: a@example.org\r\n"],
     [b"From: a@example.org\r\n"]),
    ("dropped folded field last in the header",
     [b"From: a@example.org\r\n", b"X-Mailer: m\r\n", b" 1\r\n"],
     [b"From: a@example.org\r\n"]),
]

# A body that a chunk- or command-minded relay would spoil.
TRICKY_BODY = (b"HELO x\r\n"
               b"DATA\r\n"
               b"helo y\r\n"
               b"data\r\n"
               b"X-Mailer: in the body\r\n"
               b"\r\n"
               b"Organization: also in the body\r\n"
               b"..a dot-stuffed line\r\n"
               b"QUIT\r\n"
               b"last line without blank\r\n")


class CensorTests(RelayTestCase):

    def test_negative_listed_lines_removed_rest_byte_exact(self):
        body = BODY_WITH_LOOKALIKES
        for name, nolist, sent, expected in NEGATIVE_LIST_CASES:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist=nolist)
                reply = self.send_mail(self.connect(vp), message(sent, body))
                self.assertTrue(reply.startswith(b"250"), reply)
                session = server.wait_session(0)
                self.assertEqual(session.messages, [message(expected, body)])

    def test_message_edges_of_the_header(self):
        # (name, content sent, content expected)
        cases = [
            ("message that begins with its empty line",
             b"\r\nX-Mailer: body, not header\r\n", b"\r\nX-Mailer: body, not header\r\n"),
            ("header ended by a bare LF empty line",
             b"From: a@example.org\nX-Mailer: m\n\nX-Mailer: body\r\n", b"From: a@example.org\n\nX-Mailer: body\r\n"),
            ("empty message", b"", b""),
            ("message that is only a header",
             b"From: a@example.org\r\nX-Mailer: m\r\nSubject: s\r\n", b"From: a@example.org\r\nSubject: s\r\n"),
        ]
        for name, sent, expected in cases:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER")
                reply = self.send_mail(self.connect(vp), sent)
                self.assertTrue(reply.startswith(b"250"), reply)
                self.assertEqual(server.wait_session(0).messages, [expected])

    def test_folded_field_dropped_with_continuation(self):
        for name, sent, expected in FOLDED_CASES:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER|ORGANIZATION")
                self.send_mail(self.connect(vp), message(sent, BODY))
                self.assertEqual(server.wait_session(0).messages, [message(expected, BODY)])

    def test_header_censored_however_the_stream_is_cut(self):
        sent = message([b"From: a@example.org\r\n", b"X-Mailer: Mailer\r\n", b" 1.0\r\n", b"Subject: s\r\n"], BODY)
        expected = message([b"From: a@example.org\r\n", b"Subject: s\r\n"], BODY)
        for name, piece, data_command in (("pieces of 1 byte", 1, b"DATA\r\n"),
                                          ("pieces of 2 bytes", 2, b"DATA\r\n"),
                                          ("pieces of 5 bytes", 5, b"DATA\r\n"),
                                          ("pieces of 13 bytes", 13, b"DATA\r\n"),
                                          ("lower-case data command", None, b"data\r\n"),
                                          ("lower-case data command in pieces of 3 bytes", 3, b"data\r\n")):
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER")
                self.send_mail(self.connect(vp), sent, piece=piece, data_command=data_command)
                self.assertEqual(server.wait_session(0).messages, [expected])
        with self.subTest("commands, DATA and the whole message in one piece"):
            server = self.start_server()
            vp = self.relay_to(server, nolist="X-MAILER")
            client = self.connect(vp)
            client.read_reply()
            client.command(b"EHLO client.test\r\n", b"250")
            client.send(b"MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n" + sent
                        + b".\r\nQUIT\r\n")
            replies = [client.read_reply()[:3] for _ in range(5)]
            self.assertEqual(replies, [b"250", b"250", b"354", b"250", b"221"])
            session = server.wait_session(0)
            self.assertEqual(session.messages, [expected])
            self.assertEqual(session.command_verbs(), [b"EHLO", b"MAIL", b"RCPT", b"DATA", b"QUIT"])

    def test_body_passes_untouched(self):
        headers = [b"From: a@example.org\r\n", b"X-Mailer: m\r\n"]
        lines = TRICKY_BODY.splitlines(keepends=True)
        for name, how in (("body in one piece", "whole"), ("each body line as its own piece", "lines")):
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER|ORGANIZATION", nohelo="1")
                client = self.connect(vp)
                client.read_reply()
                client.command(b"HELO pc.example.org\r\n", b"250")
                client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
                client.command(b"RCPT TO:<bob@example.org>\r\n", b"250")
                client.command(b"DATA\r\n", b"354")
                client.send(b"".join(headers) + b"\r\n")
                if how == "whole":
                    client.send(TRICKY_BODY)
                else:
                    for line in lines:
                        client.send(line, piece=len(line), pause=0.05)
                client.send(b".\r\n")
                self.assertTrue(client.read_reply().startswith(b"250"))
                client.command(b"QUIT\r\n", b"221")
                session = server.wait_session(0)
                self.assertEqual(session.messages, [b"From: a@example.org\r\n\r\n" + TRICKY_BODY])
                self.assertEqual(session.command_verbs(), [b"HELO", b"MAIL", b"RCPT", b"DATA", b"QUIT"])

    def test_second_message_in_a_session_censored(self):
        first = message([b"Subject: one\r\n", b"X-Mailer: m\r\n"], b"first\r\n")
        second = message([b"X-Mailer: m\r\n", b"Subject: two\r\n"], b"second\r\n")
        for name, refuse in (("first DATA refused with 554", 1), ("first message accepted", 0)):
            with self.subTest(name):
                server = self.start_server(refuse_data=refuse)
                vp = self.relay_to(server, nolist="X-MAILER")
                client = self.connect(vp)
                client.read_reply()
                client.command(b"EHLO client.test\r\n", b"250")
                client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
                client.command(b"RCPT TO:<bob@example.org>\r\n", b"250")
                if refuse:
                    client.command(b"DATA\r\n", b"554")
                else:
                    client.command(b"DATA\r\n", b"354")
                    client.send(first + b".\r\n")
                    self.assertTrue(client.read_reply().startswith(b"250"))
                client.command(b"RSET\r\n", b"250")
                client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
                client.command(b"RCPT TO:<carol@example.org>\r\n", b"250")
                client.command(b"DATA\r\n", b"354")
                client.send(second + b".\r\n")
                self.assertTrue(client.read_reply().startswith(b"250"))
                client.command(b"QUIT\r\n", b"221")
                session = server.wait_session(0)
                expected = [message([b"Subject: two\r\n"], b"second\r\n")]
                if not refuse:
                    expected.insert(0, message([b"Subject: one\r\n"], b"first\r\n"))
                self.assertEqual(session.messages, expected)
                self.assertEqual(session.command_verbs(),
                                 [b"EHLO", b"MAIL", b"RCPT", b"DATA", b"RSET", b"MAIL", b"RCPT", b"DATA", b"QUIT"])

    def _swaks_data_file(self, content):
        fd, path = tempfile.mkstemp(prefix="veilpost-e2e-", suffix=".eml")
        with os.fdopen(fd, "wb") as f:
            f.write(content)
        self.addCleanup(os.remove, path)
        return path

    def test_pipelining_swaks_still_censored(self):
        content = message([b"From: Alice <alice@example.org>\r\n", b"X-Mailer: swaks\r\n", b"Subject: piped\r\n",
                           b"Organization: Acme\r\n", b"\tWidgets\r\n"], b"Body line.\r\n")
        path = self._swaks_data_file(content)
        # What swaks itself puts on the wire, seen without the relay in between.
        direct = self.start_server()
        done = run_swaks(direct.port, "--pipeline", "--data", "@" + path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        sent = direct.wait_session(0).messages[0]
        self.assertIn(b"X-Mailer: swaks\r\n", sent)

        server = self.start_server()
        vp = self.relay_to(server, nolist="X-MAILER|ORGANIZATION")
        done = run_swaks(vp.port, "--pipeline", "--data", "@" + path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("PIPELINING", done.stdout)
        session = server.wait_session(0)
        self.assertEqual(session.messages,
                         [sent.replace(b"X-Mailer: swaks\r\n", b"").replace(b"Organization: Acme\r\n\tWidgets\r\n", b"")])

    def test_ordinary_smtp_server_accepts_the_censored_mail(self):
        peer = AiosmtpdPeer()
        self.addCleanup(peer.close)
        content = message([b"From: Alice <alice@example.org>\r\n", b"X-Mailer: swaks\r\n", b"Subject: real\r\n"],
                          b"Body line.\r\n.leading dot\r\n")
        path = self._swaks_data_file(content)
        done = run_swaks(peer.port, "--data", "@" + path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        vp = self.relay_to(peer, nolist="X-MAILER")
        done = run_swaks(vp.port, "--data", "@" + path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        direct, relayed = peer.wait_messages(2)
        self.assertIn(b"X-Mailer: swaks\r\n", direct.original_content)
        self.assertEqual(relayed.mail_from, "alice@example.org")
        self.assertEqual(relayed.rcpt_tos, ["bob@example.org"])
        self.assertEqual(relayed.original_content, direct.original_content.replace(b"X-Mailer: swaks\r\n", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
