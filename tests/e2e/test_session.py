#!/usr/bin/python3
"""Connections: one mail program after another, a server that cannot be
reached or goes away, the extensions that would slip past the censor, and
where the program listens."""

import os
import select
import socket
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from capture_smtp_server import free_low_port  # noqa: E402
from veilpost_harness import SEPARATOR_LOG, RelayTestCase, SmtpClient, ini_text, message  # noqa: E402

BYPASS = (b"STARTTLS", b"CHUNKING", b"BINARYMIME", b"PIPECONNECT")
STANDARD_STATUS = ("ConnectionRequest", "Connected", "Data received", "Sending ...", "Send done", "Disconnected")


def ehlo_reply(keywords):
    lines = [b"capture.test greets client.test"] + list(keywords)
    return b"".join(b"250" + (b" " if i == len(lines) - 1 else b"-") + line + b"\r\n"
                    for i, line in enumerate(lines))


def listening_addresses(port):
    """Local addresses the kernel lists as listening on this TCP port (IPv4 and IPv6)."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            address, hexport = cols[1].split(":")
            if cols[3] == "0A" and int(hexport, 16) == port:
                found.append(address)
    return found


class SessionTests(RelayTestCase):

    def test_mail_programs_one_after_another(self):
        second_data = message([b"X-Mailer: second\r\n", b"Subject: two\r\n"], b"two\r\n")
        second_wire = (b"EHLO second.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\n"
                       b"DATA\r\n" + message([b"Subject: two\r\n"], b"two\r\n") + b".\r\nQUIT\r\n")

        def first_completes(client):
            self.send_mail(client, message([b"X-Mailer: first\r\n", b"Subject: one\r\n"], b"one\r\n"))

        def first_leaves_in_header(client):
            client.read_reply()
            client.command(b"EHLO first.test\r\n", b"250")
            client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
            client.command(b"RCPT TO:<bob@example.org>\r\n", b"250")
            client.command(b"DATA\r\n", b"354")
            client.send(b"Subject: unfinished\r\nX-Mailer: fir")

        def first_leaves_after_data(client):
            client.read_reply()
            client.command(b"EHLO first.test\r\n", b"250")
            client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
            client.command(b"RCPT TO:<bob@example.org>\r\n", b"250")
            client.send(b"DATA\r\n")

        for name, first in (("first one sends its mail", first_completes),
                            ("first one leaves inside the header", first_leaves_in_header),
                            ("first one leaves right after DATA", first_leaves_after_data)):
            with self.subTest(name):
                server = self.start_server()
                vp = self.relay_to(server, nolist="X-MAILER", nohelo="0")
                client = SmtpClient(vp.port)
                first(client)
                client.close()
                vp.wait_stdout_count(SEPARATOR_LOG, 1)
                second = self.connect(vp)
                self.send_mail(second, second_data, greeting=b"EHLO second.test\r\n")
                session = server.wait_session(1)
                self.assertEqual(bytes(session.raw), second_wire)

    def test_one_mail_program_at_a_time(self):
        server = self.start_server()
        vp = self.relay_to(server)
        first = self.connect(vp)
        self.assertTrue(first.read_reply().startswith(b"220"))
        waiting = []
        for host in ("127.0.0.1", "::1"):
            with self.subTest("the next one waits on " + host):
                try:
                    sock = socket.create_connection((host, vp.port), timeout=10)
                except OSError as e:
                    if host == "::1":
                        self.skipTest("no IPv6 loopback here: %s" % e)
                    raise
                self.addCleanup(sock.close)
                sock.settimeout(1.0)
                # accepted by the system, but no greeting while the first is served
                with self.assertRaises(socket.timeout):
                    sock.recv(100)
                waiting.append(sock)
        first.command(b"NOOP\r\n", b"250")
        first.command(b"QUIT\r\n", b"221")
        first.close()
        # Served one after the other, in whichever order the system hands
        # them over: each greets once the one before it has gone.
        pending = list(waiting)
        while pending:
            ready, _, _ = select.select(pending, [], [], 10)
            self.assertTrue(ready, "no greeting for the waiting mail programs")
            sock = ready[0]
            sock.settimeout(10)
            self.assertTrue(sock.recv(100).startswith(b"220"))
            sock.sendall(b"QUIT\r\n")
            while sock.recv(100):
                pass
            pending.remove(sock)

    def test_unreachable_server_gives_421(self):
        cases = [
            ("connection refused", "127.0.0.1", free_low_port()),
            ("name not resolvable", "no-such-host.invalid", 25),
        ]
        for name, host, port in cases:
            with self.subTest(name):
                vp = self.start_veilpost(ini_text(ClPort=free_low_port(), SvPort=port, SvName=host, NoHelo="1"))
                for _ in ("first mail program", "the next one"):
                    client = SmtpClient(vp.port)
                    self.addCleanup(client.close)
                    self.assertRegex(client.read_reply(), rb"\A421[ -]")
                    self.assertEqual(client.read_until_closed(), b"")
                    client.close()
                status = [line for line in vp.stderr().splitlines() if line.startswith("Server: ")]
                self.assertTrue([s for s in status if s[len("Server: "):] not in STANDARD_STATUS],
                                "no reason on the server panel: %r" % status)

    def test_server_going_away_closes_the_client(self):
        farewell = b"421 4.3.2 capture going away\r\n"
        ok = b"250 2.0.0 OK\r\n"
        go_ahead = b"354 End data with <CR><LF>.<CR><LF>\r\n"
        envelope = [(b"EHLO client.test\r\n", [None]), (b"MAIL FROM:<alice@example.org>\r\n", [ok]),
                    (b"RCPT TO:<bob@example.org>\r\n", [ok])]
        # (name, server options, pieces the client sends, each with the replies it
        # expects; None: a reply that is not checked)
        cases = [
            ("right after the greeting", dict(close_after=0), []),
            ("in answer to EHLO", dict(close_after=1), [(b"EHLO client.test\r\n", [farewell])]),
            ("in answer to DATA", dict(close_after=4), envelope + [(b"DATA\r\n", [farewell])]),
            # the header comes with DATA, so the relay holds it when the server goes
            ("after its 354, with the header held", dict(close_in_data=0),
             envelope + [(b"DATA\r\nSubject: s\r\nX-Mailer: m\r\nFrom: a@example.org\r\n", [go_ahead, farewell])]),
        ]
        for name, options, steps in cases:
            with self.subTest(name):
                server = self.start_server(**options)
                vp = self.relay_to(server, nolist="X-MAILER")
                client = SmtpClient(vp.port)
                self.addCleanup(client.close)
                self.assertTrue(client.read_reply().startswith(b"220"))
                for sent, replies in steps:
                    client.send(sent)
                    for expected in replies:
                        reply = client.read_reply()
                        if expected is not None:
                            self.assertEqual(reply, expected)
                self.assertEqual(client.read_until_closed(), b"")
                client.close()
                # the next mail program is served again
                again = SmtpClient(vp.port)
                self.addCleanup(again.close)
                self.assertTrue(again.read_reply().startswith(b"220"))

    def test_ehlo_answer_lacks_bypass_extensions(self):
        mixed = [b"STARTTLS", b"PIPELINING", b"CHUNKING", b"SIZE 1000000", b"BINARYMIME", b"8BITMIME"]
        # (name, keywords offered, size of the pieces the reply comes in, keywords the client sees)
        cases = [
            ("STARTTLS last", [b"PIPELINING", b"8BITMIME", b"STARTTLS"], None, [b"PIPELINING", b"8BITMIME"]),
            ("all three between others", mixed, None, [b"PIPELINING", b"SIZE 1000000", b"8BITMIME"]),
            ("all three at the end", [b"PIPELINING", b"CHUNKING", b"BINARYMIME", b"STARTTLS"], None, [b"PIPELINING"]),
            ("lower case keywords", [b"starttls", b"AUTH PLAIN", b"chunking"], None, [b"AUTH PLAIN"]),
            ("nothing but the three", [b"STARTTLS", b"CHUNKING", b"BINARYMIME"], None, []),
            ("reply arriving in pieces of 7 bytes", mixed, 7, [b"PIPELINING", b"SIZE 1000000", b"8BITMIME"]),
        ]
        for name, offered, piece, seen in cases:
            with self.subTest(name):
                server = self.start_server(keywords=offered, ehlo_piece=piece)
                vp = self.relay_to(server, nohelo="0")
                client = self.connect(vp)
                client.read_reply()
                self.assertEqual(client.command(b"EHLO client.test\r\n"), ehlo_reply(seen))
                self.assertEqual(client.command(b"NOOP\r\n"), b"250 2.0.0 OK\r\n")
                client.command(b"QUIT\r\n", b"221")
                self.assertEqual(server.wait_session(0).command_verbs(),
                                 [b"EHLO", b"NOOP", b"QUIT"])

    def test_every_ehlo_answer_filtered(self):
        ok = b"250 2.0.0 OK\r\n"
        filtered = ehlo_reply([b"PIPELINING"]).replace(b"client.test", b"c")
        # (name, pieces the client sends, each with the replies it expects)
        cases = [
            ("EHLO after NOOP in one piece", [(b"NOOP\r\nEHLO c\r\n", [ok, filtered])]),
            ("NOOP after EHLO in one piece", [(b"EHLO c\r\nNOOP\r\n", [filtered, ok])]),
            ("second EHLO after RSET", [(b"EHLO c\r\n", [filtered]), (b"RSET\r\n", [ok]), (b"EHLO c\r\n", [filtered])]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                server = self.start_server(keywords=[b"PIPELINING", b"STARTTLS", b"CHUNKING", b"BINARYMIME"])
                vp = self.relay_to(server, nohelo="0")
                client = self.connect(vp)
                client.read_reply()
                for sent, replies in steps:
                    client.send(sent)
                    self.assertEqual([client.read_reply() for _ in replies], replies)
                client.command(b"QUIT\r\n", b"221")

    def test_client_starttls_and_bdat_refused_not_forwarded(self):
        ok, refused = rb"250 2\.0\.0 OK\r\n", rb"5\d\d[ -].*\r\n"
        # (name, what the client sends after its EHLO, the replies in order, verbs the server gets)
        cases = [
            ("STARTTLS", b"STARTTLS\r\nNOOP\r\n", [refused, ok], [b"NOOP"]),
            ("lower-case starttls", b"starttls\r\nNOOP\r\n", [refused, ok], [b"NOOP"]),
            ("BDAT", b"BDAT 0 LAST\r\nNOOP\r\n", [refused, ok], [b"NOOP"]),
            ("refusals keep their place among pipelined replies",
             b"MAIL FROM:<alice@example.org>\r\nSTARTTLS\r\nRCPT TO:<bob@example.org>\r\nBDAT 0 LAST\r\nNOOP\r\n",
             [ok, refused, ok, refused, ok], [b"MAIL", b"RCPT", b"NOOP"]),
        ]
        for name, sent, replies, verbs in cases:
            with self.subTest(name):
                server = self.start_server(keywords=[b"PIPELINING", b"STARTTLS", b"CHUNKING", b"BINARYMIME"])
                vp = self.relay_to(server)
                client = self.connect(vp)
                client.read_reply()
                client.command(b"EHLO client.test\r\n", b"250")
                client.send(sent)
                for pattern in replies:
                    self.assertRegex(client.read_reply(), rb"\A" + pattern + rb"\Z")
                client.command(b"QUIT\r\n", b"221")
                # the server never sees the client's STARTTLS or BDAT
                self.assertEqual(server.wait_session(0).command_verbs(), [b"EHLO"] + verbs + [b"QUIT"])

    def test_listens_on_loopback_only(self):
        server = self.start_server()
        vp = self.relay_to(server)
        with self.subTest("127.0.0.1"):
            client = SmtpClient(vp.port)
            self.assertTrue(client.read_reply().startswith(b"220"))
            client.close()
        if socket.has_ipv6:
            with self.subTest("::1"):
                try:
                    sock = socket.create_connection(("::1", vp.port), timeout=10)
                except OSError as e:
                    self.skipTest("no IPv6 loopback here: %s" % e)
                with sock:
                    self.assertTrue(sock.recv(100).startswith(b"220"))
        with self.subTest("bound to loopback only"):
            addresses = listening_addresses(vp.port)
            if not addresses:
                self.skipTest("no /proc/net/tcp here")
            # 127.0.0.1 and ::1 as the kernel writes them; never 0.0.0.0 or ::
            self.assertLessEqual(set(addresses), {"0100007F", "00000000000000000000000001000000"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
