"""The relay encrypts its own connection to the server: STARTTLS when the
server offers it, with the server's certificate checked; a certificate it
cannot trust ends the attempt with 421, never with plain text."""

import os
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aiosmtpd_peer import AiosmtpdPeer  # noqa: E402
from capture_smtp_server import free_low_port  # noqa: E402
from veilpost_harness import DROPPED_PREFIX, RelayTestCase, ini_text, run_swaks  # noqa: E402


def make_certificate(folder):
    """A self-made certificate for 127.0.0.1 and its key."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return cert, key


class TlsTests(RelayTestCase):

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.cert, key = make_certificate(folder.name)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.cert, key)
        self.server = AiosmtpdPeer(tls_context=context, require_starttls=True, accept_login=("alice", "s3cret"))
        self.addCleanup(self.server.close)

    def relay(self, trust):
        keys = dict(ClPort=str(free_low_port()), SvPort=str(self.server.port), SvName="127.0.0.1", NoHelo="1",
                    NoList="X-MAILER")
        return self.start_veilpost(ini_text(**keys), env={"SSL_CERT_FILE": self.cert} if trust else None)

    def test_mail_and_login_go_encrypted(self):
        vp = self.relay(trust=True)
        done = run_swaks(vp.port, "--auth", "PLAIN", "--auth-user", "alice", "--auth-password", "s3cret",
                         "--header", "X-Mailer: Secret Mailer 9", "--header", "Subject: over TLS")
        self.assertEqual(done.returncode, 0, done.stdout)
        # the mail program itself was never offered STARTTLS
        self.assertNotIn("STARTTLS", "\n".join(l for l in done.stdout.splitlines() if l.startswith("<-")))
        (envelope,) = self.server.wait_messages(1)
        self.assertTrue(envelope.over_tls)
        self.assertTrue(envelope.authenticated)
        self.assertIn(b"Subject: over TLS", envelope.original_content)
        self.assertNotIn(b"X-Mailer", envelope.original_content)
        log = vp.stdout()
        self.assertIn("STARTTLS\u00b6\r\n", log)
        self.assertIn(DROPPED_PREFIX + "X-Mailer: Secret Mailer 9", log)
        self.assertNotIn("s3cret", log)
        self.assertIn("AUTH PLAIN ********", log)

    def test_untrusted_certificate_gives_421(self):
        vp = self.relay(trust=False)
        done = run_swaks(vp.port, "--auth", "PLAIN", "--auth-user", "alice", "--auth-password", "s3cret")
        self.assertNotEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r"<\*\* +421 ")
        self.assertEqual(self.server.envelopes, [])
        self.assertNotIn("AUTH", vp.stdout())


if __name__ == "__main__":
    unittest.main(verbosity=2)
