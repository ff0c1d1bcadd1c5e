#!/usr/bin/python3
"""Veilpost secures its own connection to the server before any byte of the
mail program goes out, whatever the mail program does: STARTTLS when offered
(or required), TLS from the first byte on any port, plain text only where
allowed and then without a login. A certificate it cannot trust, a wrong
name, or a missing STARTTLS where one is required gives the mail program a
421 as its first line, and the server hears nothing of it."""

import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aiosmtpd_peer import AiosmtpdPeer  # noqa: E402
from capture_smtp_server import free_low_port  # noqa: E402
from recording_proxy import RecordingProxy  # noqa: E402
from veilpost_harness import DROPPED_PREFIX, RelayTestCase, SmtpClient, ini_text, run_swaks  # noqa: E402

OWN_OPENING = re.compile(rb"\AEHLO [A-Z]{16}\r\nSTARTTLS\r\n\Z")
OWN_EHLO_ONLY = re.compile(rb"\AEHLO [A-Z]{16}\r\n\Z")
USER, PASSWORD = "alice", "s3cret"


def client_hello():
    """The first bytes of a TLS client, as a mail program set to "TLS from
    the start" would send them (sent raw, so that no reply can reset it)."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl.create_default_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60, cwd=cwd)


def make_pki(folder):
    """A CA of our own and a server certificate it signed for 127.0.0.1."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Veilpost Test CA", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf", cwd=folder)
    # A CA that signed nothing here: trusting it must not help.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
            "-days", "2", "-subj", "/CN=Unrelated CA", cwd=folder)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


class TlsTests(RelayTestCase):

    @classmethod
    def setUpClass(cls):
        cls._folder = tempfile.TemporaryDirectory()
        cls.ca, cert, key = make_pki(cls._folder.name)
        cls.other_ca = os.path.join(cls._folder.name, "other.pem")
        cls.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        cls.context.load_cert_chain(cert, key)

    @classmethod
    def tearDownClass(cls):
        cls._folder.cleanup()

    def server(self, kind, login_needs_tls=True):
        """kind: "starttls", "implicit" or "plain"; behind a recording proxy."""
        options = dict(accept_login=(USER, PASSWORD), login_needs_tls=login_needs_tls)
        if kind == "starttls":
            options.update(tls_context=self.context, require_starttls=True)
        elif kind == "implicit":
            # aiosmtpd counts only STARTTLS as TLS for its login rule
            options.update(implicit_tls=self.context, login_needs_tls=False)
        peer = AiosmtpdPeer(**options)
        self.addCleanup(peer.close)
        proxy = RecordingProxy(peer.port)
        self.addCleanup(proxy.close)
        return peer, proxy

    def relay(self, proxy, mode, ca=None, name="127.0.0.1", nolist="X-MAILER"):
        keys = dict(ClPort=str(free_low_port()), SvPort=str(proxy.port), SvName=name, NoHelo="1", NoList=nolist,
                    SvTls=mode)
        if ca:
            keys["SvCaFile"] = ca
        return self.start_veilpost(ini_text(**keys))

    def swaks(self, vp, *args):
        return run_swaks(vp.port, "--header", "X-Mailer: Secret Mailer 9", "--header", "Subject: veilpost tls",
                         *args)

    def assert_delivered(self, peer, over_tls, authenticated=False):
        (envelope,) = peer.wait_messages(1)
        self.assertEqual(envelope.over_tls, over_tls)
        self.assertEqual(envelope.authenticated, authenticated)
        self.assertIn(b"Subject: veilpost tls", envelope.original_content)
        self.assertNotIn(b"X-Mailer", envelope.original_content)
        return envelope

    def test_every_mail_program_goes_encrypted(self):
        login = ("--auth", "PLAIN", "--auth-user", USER, "--auth-password", PASSWORD)
        cases = [
            ("EHLO and login", login),
            ("HELO, no login", ("--protocol", "SMTP")),
            ("pipelining", ("--pipeline",)),
        ]
        for name, args in cases:
            with self.subTest(name):
                peer, proxy = self.server("starttls")
                vp = self.relay(proxy, "0", ca=self.ca)
                done = self.swaks(vp, *args)
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assert_delivered(peer, over_tls=True, authenticated=args is login)
                # Before the handshake only our own greeting and STARTTLS crossed.
                self.assertRegex(proxy.plain_prefix(), OWN_OPENING)
                log = vp.stdout()
                self.assertRegex(log, r"Veilpost: Verbindung zum Server verschlüsselt \(TLS 1\.[23]\)")
                self.assertIn(DROPPED_PREFIX + "X-Mailer: Secret Mailer 9", log)
                self.assertNotIn(PASSWORD, log)
                self.assertIn("Server: Connected, verschlüsselt (TLS 1.", vp.stderr())
                # the mail program itself was never offered STARTTLS
                self.assertNotIn("STARTTLS", "\n".join(l for l in done.stdout.splitlines() if l.startswith("<-")))

    def test_half_close_after_quit_gets_its_answers_once(self):
        peer, proxy = self.server("starttls")
        vp = self.relay(proxy, "0", ca=self.ca)
        sock = socket.create_connection(("127.0.0.1", vp.port), timeout=15)
        self.addCleanup(sock.close)
        sock.sendall(b"EHLO exim.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n"
                     b"Subject: veilpost tls\r\nX-Mailer: Exim-like\r\n\r\nbody\r\n.\r\nQUIT\r\n")
        sock.shutdown(socket.SHUT_WR)
        heard = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            heard += chunk
        self.assertRegex(heard, rb"250 2\.0\.0 accepted\r\n221 ")
        self.assert_delivered(peer, over_tls=True)
        self.assertEqual(len(peer.envelopes), 1)

    def test_tls_from_the_start_on_any_port(self):
        peer, proxy = self.server("implicit")
        self.assertNotEqual(proxy.port, 465)
        vp = self.relay(proxy, "2", ca=self.ca)
        done = self.swaks(vp, "--auth", "PLAIN", "--auth-user", USER, "--auth-password", PASSWORD)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assert_delivered(peer, over_tls=True, authenticated=True)
        self.assertTrue(proxy.plain_prefix() == b"" and proxy.connections[0][:1] == b"\x16")

    def test_plain_server_login_needs_a_choice(self):
        login = ("--auth", "PLAIN", "--auth-user", USER, "--auth-password", PASSWORD)
        with self.subTest("automatic: mail goes plain, the login is refused with 538"):
            peer, proxy = self.server("plain", login_needs_tls=False)
            vp = self.relay(proxy, "0")
            done = self.swaks(vp, *login)
            self.assertNotEqual(done.returncode, 0)
            self.assertRegex(done.stdout, r"<\*\* +538 5\.7\.11 Veilpost: ")
            self.assertNotIn(b"AUTH", bytes(proxy.connections[0]))
            self.assertRegex(proxy.plain_prefix(), rb"\AEHLO [A-Z]{16}\r\n")
            done = self.swaks(vp)
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assert_delivered(peer, over_tls=False)
            self.assertIn("Der Server bietet kein STARTTLS an", vp.stdout())
        with self.subTest("none: the login passes as chosen"):
            peer, proxy = self.server("plain", login_needs_tls=False)
            vp = self.relay(proxy, "3")
            done = self.swaks(vp, *login)
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assert_delivered(peer, over_tls=False, authenticated=True)
            self.assertIn(b"AUTH PLAIN", bytes(proxy.connections[0]))

    def test_no_trust_no_mail(self):
        # (name, server kind, mode, certificate file, name checked, what crossed before TLS)
        cases = [
            ("untrusted CA", "starttls", "0", None, "127.0.0.1", OWN_OPENING),
            ("an unrelated CA in the certificate file", "starttls", "0", "other", "127.0.0.1", OWN_OPENING),
            ("name mismatch", "starttls", "0", "ca", "localhost", OWN_OPENING),
            ("STARTTLS required, plain server", "plain", "1", "ca", "127.0.0.1", OWN_EHLO_ONLY),
            ("TLS from the start, untrusted", "implicit", "2", None, "127.0.0.1", re.compile(rb"\A\Z")),
        ]
        for name, kind, mode, ca, host, before_tls in cases:
            with self.subTest(name):
                peer, proxy = self.server(kind)
                ca_file = {"ca": self.ca, "other": self.other_ca, None: None}[ca]
                vp = self.relay(proxy, mode, ca=ca_file, name=host)
                client = SmtpClient(vp.port)
                self.addCleanup(client.close)
                client.send(b"EHLO pc.private.example\r\nAUTH PLAIN AGFsaWNlAHMzY3JldA==\r\n")
                first = client.read_reply()
                self.assertRegex(first, rb"\A421 4\.7\.0 Veilpost: ")
                self.assertEqual(client.read_until_closed(), b"")
                self.assertRegex(proxy.plain_prefix(), before_tls)
                self.assertNotIn(b"pc.private.example", bytes(proxy.connections[0]) if proxy.connections else b"")
                self.assertEqual(peer.envelopes, [])

    def test_first_bytes_must_be_smtp(self):
        post = (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 95\r\n\r\n"
                b"HELO x\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\nspam\r\n.\r\nQUIT\r\n")
        for mode in ("0", "3"):
            for name, first_bytes in (("HTTP POST", post), ("TLS hello", client_hello())):
                with self.subTest("%s, SvTls=%s" % (name, mode)):
                    peer, proxy = self.server("plain")
                    vp = self.relay(proxy, mode)
                    sock = socket.create_connection(("127.0.0.1", vp.port), timeout=10)
                    self.addCleanup(sock.close)
                    sock.sendall(first_bytes)
                    vp.wait_stdout_count("Verbindung geschlossen", 1)
                    sent = bytes(proxy.connections[0]) if proxy.connections else b""
                    # nothing of it reached the server (only our own greeting, if any)
                    self.assertRegex(sent, rb"\A(EHLO [A-Z]{16}\r\n)?(QUIT\r\n)?\Z")
                    self.assertEqual(peer.envelopes, [])
                    # and the next mail program is served
                    done = self.swaks(vp)
                    self.assertEqual(done.returncode, 0, done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
