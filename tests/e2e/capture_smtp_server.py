#!/usr/bin/python3
"""A small SMTP server for the end-to-end tests that records what it receives.

Every byte a session receives is kept as it came off the wire: the command
lines (with their line ends), the HELO/EHLO arguments and each message's
DATA content before any unstuffing (without the final ".\\r\\n" line).
Behaviour switches: the EHLO keywords it offers (also in small pieces), refusing DATA with 554,
closing the connection after a number of commands, accepting AUTH.

It serves one thread per connection on 127.0.0.1 and stops when closed.
Run on its own, it prints its port and serves until interrupted.
"""

import base64
import random
import socket
import socketserver
import sys
import threading
import time

HOST_NAME = b"capture.test"
DEFAULT_KEYWORDS = (b"PIPELINING", b"8BITMIME", b"SIZE 52428800", b"AUTH PLAIN LOGIN")

# Ports above this are normalised away by the program under test, so both
# peers must live below it (the system's ephemeral ports lie above).
HIGHEST_USABLE_PORT = 32767


def bind_low_port(sock, host="127.0.0.1", low=10000, high=32000, attempts=400):
    """Binds sock to a free port in [low, high] and returns the port."""
    rng = random.Random()
    for _ in range(attempts):
        port = rng.randint(low, high)
        try:
            sock.bind((host, port))
            return port
        except OSError:
            continue
    raise OSError("no free port found between %d and %d" % (low, high))


def free_low_port():
    """A port in the usable range that was free a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        return bind_low_port(s)


class Session:
    """What one connection brought."""

    def __init__(self):
        self.raw = bytearray()      # every byte received, in order
        self.commands = []          # command lines as received (outside DATA)
        self.greetings = []         # (verb, argument) of HELO/EHLO, as bytes
        self.messages = []          # DATA content as on the wire, without ".\r\n"
        self.auth_lines = []        # AUTH lines and the answers to 334 prompts
        self.done = threading.Event()

    def command_verbs(self):
        return [line.split(b" ", 1)[0].strip().upper() for line in self.commands]


class _Handler(socketserver.StreamRequestHandler):
    timeout = 60  # no test keeps a connection this long; stray threads end

    def handle(self):
        srv = self.server.owner
        session = Session()
        srv._add_session(session)
        try:
            self._serve(srv, session)
        except (OSError, ValueError):
            pass
        finally:
            session.done.set()

    def _reply(self, text):
        self.wfile.write(text + b"\r\n")
        self.wfile.flush()

    def _readline(self, session):
        line = self.rfile.readline()
        session.raw += line
        return line

    def _serve(self, srv, session):
        self._reply(b"220 " + HOST_NAME + b" ESMTP capture ready")
        if srv.close_after == 0:
            return
        while True:
            line = self._readline(session)
            if not line:
                return
            session.commands.append(line)
            verb, _, arg = line.rstrip(b"\r\n").partition(b" ")
            verb = verb.upper()
            if srv.close_after is not None and len(session.commands) >= srv.close_after:
                self._reply(srv.close_reply)
                return
            if verb == b"EHLO":
                session.greetings.append((verb, arg))
                lines = [HOST_NAME + b" greets " + arg] + list(srv.keywords)
                reply = b"".join(b"250" + (b" " if i == len(lines) - 1 else b"-") + text + b"\r\n"
                                 for i, text in enumerate(lines))
                piece = srv.ehlo_piece or len(reply)
                for i in range(0, len(reply), piece):
                    self.wfile.write(reply[i:i + piece])
                    self.wfile.flush()
                    if srv.ehlo_piece:
                        time.sleep(0.01)  # let each piece arrive on its own
            elif verb == b"HELO":
                session.greetings.append((verb, arg))
                self._reply(b"250 " + HOST_NAME)
            elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP"):
                self._reply(b"250 2.0.0 OK")
            elif verb == b"DATA":
                if srv._take_refusal():
                    self._reply(b"554 5.7.1 DATA refused by capture")
                    continue
                self._reply(b"354 End data with <CR><LF>.<CR><LF>")
                if not self._read_message(session, srv):
                    return
                self._reply(b"250 2.0.0 queued as %d" % len(session.messages))
            elif verb == b"AUTH":
                session.auth_lines.append(line)
                self._auth(session, arg)
            elif verb == b"STARTTLS":
                self._reply(b"454 4.7.0 TLS not available")
            elif verb == b"QUIT":
                self._reply(b"221 2.0.0 bye")
                return
            else:
                self._reply(b"502 5.5.2 not implemented")

    def _read_message(self, session, srv):
        parts = []
        while True:
            if srv.close_in_data is not None and len(parts) >= srv.close_in_data:
                self._reply(srv.close_reply)
                return False
            line = self._readline(session)
            if not line:
                return False
            if line == b".\r\n":
                session.messages.append(b"".join(parts))
                return True
            parts.append(line)

    def _auth(self, session, arg):
        mechanism, _, initial = arg.partition(b" ")
        mechanism = mechanism.upper()
        if mechanism == b"PLAIN":
            if not initial:
                self._reply(b"334 ")
                session.auth_lines.append(self._readline(session))
            self._reply(b"235 2.7.0 Authentication successful")
        elif mechanism == b"LOGIN":
            prompts = [b"334 " + base64.b64encode(b"Username:"), b"334 " + base64.b64encode(b"Password:")]
            if initial:
                prompts = prompts[1:]
            for prompt in prompts:
                self._reply(prompt)
                session.auth_lines.append(self._readline(session))
            self._reply(b"235 2.7.0 Authentication successful")
        else:
            self._reply(b"504 5.5.4 mechanism not supported")


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = False


class CaptureSmtpServer:
    """keywords: EHLO keywords after the greeting line, in order.
    refuse_data: how many DATA commands (the first ones) get 554.
    close_after: after this many command lines the server answers close_reply
    and closes (0: right after the greeting); None: never.
    close_in_data: the same after this many lines of a message's content.
    ehlo_piece: send the EHLO reply in pieces of this many bytes."""

    def __init__(self, keywords=DEFAULT_KEYWORDS, refuse_data=0, close_after=None,
                 close_in_data=None, close_reply=b"421 4.3.2 capture going away", ehlo_piece=None):
        self.keywords = tuple(keywords)
        self.ehlo_piece = ehlo_piece
        self.close_after = close_after
        self.close_in_data = close_in_data
        self.close_reply = close_reply
        self._refusals = refuse_data
        self._lock = threading.Condition()
        self._sessions = []
        self._server = _Server(("127.0.0.1", 0), _Handler, bind_and_activate=False)
        self._server.owner = self
        self.port = bind_low_port(self._server.socket)
        self._server.server_address = self._server.socket.getsockname()
        self._server.server_activate()
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def _add_session(self, session):
        with self._lock:
            self._sessions.append(session)
            self._lock.notify_all()

    def _take_refusal(self):
        with self._lock:
            if self._refusals > 0:
                self._refusals -= 1
                return True
            return False

    @property
    def sessions(self):
        with self._lock:
            return list(self._sessions)

    def wait_session(self, index, timeout=15.0):
        """Waits until session number index (from 0) has ended; returns it."""
        with self._lock:
            if not self._lock.wait_for(lambda: len(self._sessions) > index, timeout):
                raise AssertionError("capture server saw %d sessions, waited for session %d"
                                     % (len(self._sessions), index + 1))
            session = self._sessions[index]
        if not session.done.wait(timeout):
            raise AssertionError("capture session %d did not end in time" % (index + 1))
        return session

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)


def main():
    keywords = list(DEFAULT_KEYWORDS)
    if "--offer-bypass" in sys.argv:
        keywords += [b"STARTTLS", b"CHUNKING", b"BINARYMIME"]
    server = CaptureSmtpServer(keywords=keywords, refuse_data=1 if "--refuse-data" in sys.argv else 0)
    print(server.port, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    for i, s in enumerate(server.sessions):
        print("session %d: %r" % (i, bytes(s.raw)))
    server.close()


if __name__ == "__main__":
    main()
