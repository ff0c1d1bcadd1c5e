#!/usr/bin/python3
"""Date, MIME-Version and Message-ID reach an ordinary SMTP server rewritten
as the settings ask: the time zone, the mail program and the PC's name are
gone, every other byte is as the mail program wrote it."""

import email.utils
import os
import re
import smtplib
import subprocess
import sys
import unittest
from email.message import EmailMessage

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiosmtpd_peer import AiosmtpdPeer  # noqa: E402
from veilpost_harness import DROPPED_PREFIX, SWAKS, RelayTestCase, message  # noqa: E402

FROM = b"From: Alice <alice@example.org>\r\n"
DATE = b"Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
FOLDED_DATE = b"Date: Tue, 1 Jul 2003\r\n\t10:52:37 +0200 (CEST)\r\n"
UTC_DATE = b"Date: Tue, 01 Jul 2003 08:52:37 +0000\r\n"
MIME = b"MIME-Version: 1.0 (Mac OS X Mail 16.0 \\(3731.500.231\\))\r\n"
MESSAGE_ID = b"Message-ID: <1719824357.4711@pc17.private.example>\r\n"
SUBJECT = b"Subject: Treffen\r\n"
# Lines after the header are body, whatever they look like.
BODY = b"Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <in@the.body>\r\n\r\nBis dann.\r\n"
NEW_ID = rb"Message-ID: <[0-9a-f]{32}@%s>\r\n"

# (name, extra keys of [Common], header lines sent, header pattern the server receives)
CASES = [
    ("defaults: Date in UTC, MIME-Version 1.0, Message-ID kept", {},
     [FROM, FOLDED_DATE, MIME, MESSAGE_ID, SUBJECT],
     re.escape(FROM + UTC_DATE + b"MIME-Version: 1.0\r\n" + MESSAGE_ID + SUBJECT)),
    ("new Message-ID at the From domain", dict(NewMsgId="1"),
     [MESSAGE_ID, FROM, DATE, SUBJECT],
     NEW_ID % rb"example\.org" + re.escape(FROM + UTC_DATE + SUBJECT)),
    ("new Message-ID at MAIL FROM's domain when the header has no From", dict(NewMsgId="1"),
     [DATE, MESSAGE_ID, SUBJECT],
     re.escape(UTC_DATE) + NEW_ID % rb"envelope\.example" + re.escape(SUBJECT)),
    ("all three off: byte for byte", dict(HideZone="0", HideMime="0", NewMsgId="0"),
     [FROM, FOLDED_DATE, MIME, MESSAGE_ID, SUBJECT],
     re.escape(FROM + FOLDED_DATE + MIME + MESSAGE_ID + SUBJECT)),
    ("listed fields dropped, not rewritten", dict(NewMsgId="1", NoList="DATE|MESSAGE-ID"),
     [FROM, FOLDED_DATE, MIME, MESSAGE_ID, SUBJECT],
     re.escape(FROM + b"MIME-Version: 1.0\r\n" + SUBJECT)),
]


def swaks_in_berlin(port, *args):
    """swaks with its own default message, written in Central European time."""
    cmd = [SWAKS, "--server", "127.0.0.1:%d" % port, "--from", "alice@example.org", "--to", "bob@example.net",
           "--timeout", "20"] + list(args)
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, text=True,
                          errors="replace", env=dict(os.environ, TZ="Europe/Berlin"))


def header_value(content, name):
    """The unfolded value of the first field called name."""
    head = content.split(b"\r\n\r\n", 1)[0]
    m = re.search(rb"^" + re.escape(name) + rb":(.*(?:\r\n[ \t].*)*)", head, re.M | re.I)
    return m.group(1).replace(b"\r\n", b"").strip().decode("ascii") if m else None


class PrivacyTests(RelayTestCase):

    def setUp(self):
        self.peer = AiosmtpdPeer()
        self.addCleanup(self.peer.close)

    def send_raw(self, vp, data):
        client = self.connect(vp)
        client.read_reply()
        client.command(b"EHLO client.test\r\n", b"250")
        client.command(b"MAIL FROM:<alice@envelope.example>\r\n", b"250")
        client.command(b"RCPT TO:<bob@example.net>\r\n", b"250")
        client.command(b"DATA\r\n", b"354")
        client.send(data + b".\r\n")
        self.assertTrue(client.read_reply().startswith(b"250"))
        client.command(b"QUIT\r\n", b"221")

    def test_what_the_server_receives(self):
        for number, (name, keys, sent, pattern) in enumerate(CASES):
            with self.subTest(name):
                vp = self.relay_to(self.peer, **keys)
                self.send_raw(vp, message(sent, BODY))
                received = self.peer.wait_messages(number + 1)[number].original_content
                self.assertRegex(received, rb"\A" + pattern + rb"\r\n" + re.escape(BODY) + rb"\Z")

    def test_swaks_message_rewritten(self):
        vp = self.relay_to(self.peer, NewMsgId="1", NoList="X-MAILER")
        done = swaks_in_berlin(vp.port, "--pipeline")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        (envelope,) = self.peer.wait_messages(1)
        received = envelope.original_content

        # The log shows the lines swaks wrote, struck through, above the new ones.
        log = vp.stdout()
        sent_date = re.search(re.escape(DROPPED_PREFIX) + r"Date: (.*?)\u00b6", log).group(1)
        sent_id = re.search(re.escape(DROPPED_PREFIX) + r"Message-Id: (.*?)\u00b6", log).group(1)
        self.assertRegex(sent_date, r"[+-]0[12]00$")  # Berlin, summer or winter
        self.assertNotRegex(sent_id, r"@example\.org>$")

        date = header_value(received, b"Date")
        self.assertRegex(date, r"^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d \+0000$")
        self.assertEqual(email.utils.parsedate_to_datetime(date), email.utils.parsedate_to_datetime(sent_date))
        self.assertRegex(header_value(received, b"Message-Id"), r"^<[0-9a-f]{32}@example\.org>$")
        self.assertNotIn(b"X-Mailer", received)
        # A date written into the subject is the mail program's text: it keeps its zone.
        self.assertIn(sent_date.encode(), header_value(received, b"Subject").encode())

    def test_python_email_package_rewritten(self):
        msg = EmailMessage()
        msg["From"] = "Alice <alice@example.org>"
        msg["To"] = "bob@example.net"
        msg["Subject"] = "Treffen"
        msg["Date"] = "Tue, 01 Jul 2003 10:52:37 +0200"
        msg["Message-ID"] = email.utils.make_msgid(domain="pc17.private.example")
        msg.set_content("Bis dann.\n")
        vp = self.relay_to(self.peer, NewMsgId="1")
        with smtplib.SMTP("127.0.0.1", vp.port, timeout=20) as smtp:
            smtp.send_message(msg)
        (envelope,) = self.peer.wait_messages(1)
        received = envelope.original_content
        self.assertEqual(header_value(received, b"Date"), "Tue, 01 Jul 2003 08:52:37 +0000")
        self.assertRegex(header_value(received, b"Message-ID"), r"^<[0-9a-f]{32}@example\.org>$")
        self.assertNotIn(b"pc17", received)
        self.assertEqual(header_value(received, b"MIME-Version"), "1.0")
        # The rest of the message is as the package wrote it.
        sent = msg.as_bytes(policy=msg.policy.clone(linesep="\r\n"))
        strip = re.compile(rb"^(Date|Message-ID): .*\r\n", re.M)
        self.assertEqual(strip.sub(b"", received), strip.sub(b"", sent))


if __name__ == "__main__":
    unittest.main(verbosity=2)
