"""A real SMTP server implementation (aiosmtpd) as the relay's peer, to see
that the relayed dialogue is one that an ordinary server accepts."""

import asyncio
import socket
import threading

from aiosmtpd.smtp import SMTP, AuthResult

from capture_smtp_server import bind_low_port


class _Collector:
    def __init__(self):
        self.envelopes = []
        self.received = threading.Condition()

    async def handle_DATA(self, server, session, envelope):
        with self.received:
            envelope.over_tls = (session.ssl is not None
                                 or server.transport.get_extra_info("ssl_object") is not None)
            envelope.authenticated = bool(session.authenticated)
            self.envelopes.append(envelope)
            self.received.notify_all()
        return "250 2.0.0 accepted"


class AiosmtpdPeer:
    """Serves on 127.0.0.1 in a thread; envelopes holds what was accepted
    (original_content: the message bytes after dot-unstuffing)."""

    def __init__(self, tls_context=None, require_starttls=False, accept_login=None, implicit_tls=None,
                 login_needs_tls=True):
        """tls_context: offer STARTTLS with it; require_starttls: refuse
        everything else before it; implicit_tls: a context to speak TLS with
        from the first byte; accept_login: (user, password) for AUTH, which
        is then only offered over TLS unless login_needs_tls is false."""
        self._collector = _Collector()
        self._loop = asyncio.new_event_loop()
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.port = bind_low_port(sock)
        sock.listen()
        self._server = self._loop.run_until_complete(self._loop.create_server(
            lambda: SMTP(self._collector, hostname="aiosmtpd.test", **self._smtp_options(
                tls_context, require_starttls, accept_login, login_needs_tls)), sock=sock, ssl=implicit_tls))
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

    @staticmethod
    def _smtp_options(tls_context, require_starttls, accept_login, login_needs_tls):
        options = {}
        if tls_context is not None:
            options.update(tls_context=tls_context, require_starttls=require_starttls)
        if accept_login is not None:
            def authenticator(server, session, envelope, mechanism, auth_data):
                ok = (auth_data.login, auth_data.password) == tuple(x.encode() for x in accept_login)
                return AuthResult(success=ok)
            options.update(authenticator=authenticator, auth_require_tls=login_needs_tls)
        return options

    @property
    def envelopes(self):
        return list(self._collector.envelopes)

    def wait_messages(self, count, timeout=15.0):
        """The first count envelopes, once they have arrived."""
        c = self._collector
        with c.received:
            if not c.received.wait_for(lambda: len(c.envelopes) >= count, timeout):
                raise AssertionError("aiosmtpd received %d of %d messages" % (len(c.envelopes), count))
            return c.envelopes[:count]

    def close(self):
        def stop():
            self._server.close()
            self._loop.stop()
        self._loop.call_soon_threadsafe(stop)
        self._thread.join(5)
        self._loop.close()
