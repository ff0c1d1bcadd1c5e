#!/usr/bin/python3
"""Large messages and large headers reach the server intact, only their
listed header lines missing."""

import base64
import hashlib
import os
import random
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veilpost_harness import DROPPED_PREFIX, SEPARATOR_LOG, RelayTestCase, SmtpClient, message  # noqa: E402

SIZE = 20 * 1024 * 1024


def large_body(size):
    """Base64-like lines (a typical attachment), with a dot-stuffed line now
    and then, at least size bytes."""
    rng = random.Random(1)
    lines, total, n = [], 0, 0
    while total < size:
        line = base64.b64encode(rng.randbytes(57)) + b"\r\n"
        if n % 997 == 0:
            line = b".." + line
        lines.append(line)
        total += len(line)
        n += 1
    return b"".join(lines)


def german_number(n):
    return "{:,}".format(n).replace(",", ".")


class LargeMessageTests(RelayTestCase):

    def test_20_mib_message_arrives_intact(self):
        body = large_body(SIZE)
        sent = message([b"From: a@example.org\r\n", b"X-Mailer: m\r\n", b"Subject: big\r\n",
                        b"Content-Type: application/octet-stream\r\n"], body)
        expected = message([b"From: a@example.org\r\n", b"Subject: big\r\n",
                            b"Content-Type: application/octet-stream\r\n"], body)
        body_lines = body.split(b"\r\n")[:-1]
        for name, log_body in (("log shortened (default)", None), ("whole body in the log", "1")):
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER", **({"LogBody": log_body} if log_body else {}))
                client = SmtpClient(vp.port, timeout=120)
                self.addCleanup(client.close)
                reply = self.send_mail(client, sent)
                self.assertTrue(reply.startswith(b"250"), reply)
                received = server.wait_session(0, timeout=120).messages
                self.assertEqual(len(received), 1)
                self.assertEqual(len(received[0]), len(expected))
                self.assertEqual(hashlib.sha256(received[0]).hexdigest(), hashlib.sha256(expected).hexdigest())
                client.close()
                # the log keeps up: all of it is on stdout once the mail program has gone
                vp.wait_stdout_count(SEPARATOR_LOG, 1, timeout=120)
                self.assertEqual(vp.stop(), 0)
                log = vp.stdout()
                self.assertIn(DROPPED_PREFIX + "X-Mailer: m\u00b6\r\n", log)
                last_lines = "".join(line.decode() + "\u00b6\r\n" for line in body_lines[-3:])
                self.assertIn(last_lines + ".\u00b6\r\n250 ", log)
                first_lines = "".join(line.decode() + "\u00b6\r\n" for line in body_lines[:100])
                self.assertIn("\u00b6\r\n\u00b6\r\n" + first_lines, log)
                if log_body:
                    self.assertGreater(len(log), len(sent))
                    self.assertNotIn("nicht angezeigt", log)
                else:
                    left_out = body_lines[100:-3]
                    note = "\u2026 %s Zeilen (%s Bytes) nicht angezeigt \u2026\n" % (
                        german_number(len(left_out)), german_number(sum(len(line) + 2 for line in left_out)))
                    self.assertIn(first_lines + note + last_lines, log)
                    self.assertLess(len(log), 64 * 1024)

    def test_huge_header_still_censored(self):
        filler = [b"X-Filler-%05d: %s\r\n" % (i, b"f" * 90) for i in range(40000)]
        dropped = [b"X-Mailer: m\r\n", b" folded\r\n"]
        many = [b"From: a@example.org\r\n"] + dropped + filler[:20000] + dropped + filler[20000:] + dropped
        # (name, header lines sent, header lines expected)
        cases = [
            ("4 MiB of ordinary lines", many, [line for line in many if line not in dropped]),
            ("single lines of 3 MiB", [b"X-Mailer: " + b"m" * (3 << 20) + b"\r\n", b"X-Kept: " + b"k" * (3 << 20) + b"\r\n",
                                      b"Subject: s\r\n"],
             [b"X-Kept: " + b"k" * (3 << 20) + b"\r\n", b"Subject: s\r\n"]),
        ]
        for name, sent, expected in cases:
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER")
                client = SmtpClient(vp.port, timeout=120)
                self.addCleanup(client.close)
                reply = self.send_mail(client, message(sent, b"body\r\n"))
                self.assertTrue(reply.startswith(b"250"), reply)
                received = server.wait_session(0, timeout=120).messages
                self.assertEqual(len(received), 1)
                self.assertTrue(received[0] == message(expected, b"body\r\n"),
                                "%d bytes arrived, %d expected" % (len(received[0]), len(message(expected, b"body\r\n"))))


if __name__ == "__main__":
    unittest.main(verbosity=2)
