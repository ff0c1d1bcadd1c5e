"""Runs the built program headless in a throw-away program directory and
talks SMTP to it.

VEILPOST_BINARY names the built executable (CMake passes it). Set
VEILPOST_E2E_KEEP=1 to keep the program directories (settings file and the
captured stdout/stderr) for a look after a failure.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from capture_smtp_server import CaptureSmtpServer, free_low_port

LISTENING = re.compile(r"^Veilpost: wartet auf Port (\d+)$", re.M)
SEPARATOR_LOG = "====8<" + "=" * 72 + "\u00b6\r\n"
DROPPED_PREFIX = "[entfernt] "
SWAKS = "/usr/bin/swaks"


def binary_path():
    path = os.environ.get("VEILPOST_BINARY")
    if not path or not os.path.isfile(path):
        raise RuntimeError("VEILPOST_BINARY must name the built veilpost executable (got %r)" % path)
    return path


def ini_text(**keys):
    """A settings file with section [Common] and the given keys, in order."""
    return "[Common]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys.items())


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.02)


class Veilpost:
    """One headless run in its own program directory."""

    def __init__(self, settings_text, env=None):
        self.dir = tempfile.mkdtemp(prefix="veilpost-e2e-")
        self.exe = os.path.join(self.dir, "veilpost")
        shutil.copy2(binary_path(), self.exe)
        self.ini_path = os.path.join(self.dir, "Veilpost.ini")
        if settings_text is not None:
            with open(self.ini_path, "w", encoding="latin-1", newline="") as f:
                f.write(settings_text)
        self._out_path = os.path.join(self.dir, "stdout.log")
        self._err_path = os.path.join(self.dir, "stderr.log")
        self._out = open(self._out_path, "wb")
        self._err = open(self._err_path, "wb")
        self.env = dict(os.environ, **env) if env else dict(os.environ)
        # The socket a running copy answers on lives in the temporary folder:
        # in the program's own folder, it goes when the folder goes, even after a kill.
        self.env["TMPDIR"] = self.dir
        self.proc = subprocess.Popen([self.exe, "--headless"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, env=self.env)
        self.port = None

    def wait_listening(self, timeout=10.0):
        def announced():
            if self.proc.poll() is not None:
                raise AssertionError("veilpost ended with %s before listening; stderr:\n%s"
                                     % (self.proc.returncode, self.stderr()))
            m = LISTENING.search(self.stderr())
            return m and int(m.group(1))
        self.port = wait_until(announced, timeout, "'Veilpost: wartet auf Port' on stderr")
        return self.port

    def stdout(self):
        with open(self._out_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stderr(self):
        with open(self._err_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def wait_stderr_count(self, text, count, timeout=10.0):
        """Waits until text occurs count times on stderr."""
        return wait_until(lambda: self.stderr().count(text) >= count, timeout,
                          "%d x %r on stderr" % (count, text))

    def wait_stdout_count(self, text, count, timeout=10.0):
        """Waits until text occurs count times in the traffic log."""
        needle = text.encode("utf-8")

        def seen():
            with open(self._out_path, "rb") as f:
                return f.read().count(needle) >= count
        return wait_until(seen, timeout, "%d x %r on stdout" % (count, text))

    def ini_values(self):
        """The keys of [Common] as the program left them."""
        values, section = {}, None
        with open(self.ini_path, "rb") as f:
            text = f.read().decode("latin-1")
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif section == "Common" and "=" in line:
                key, _, value = line.partition("=")
                values[key.strip()] = value.strip()
        return values

    def stop(self, sig=signal.SIGTERM, timeout=5.0):
        """Signals the program and returns its exit code (None if it had to be killed)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
                return None
        return self.proc.returncode

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self._out.close()
        self._err.close()
        if os.environ.get("VEILPOST_E2E_KEEP"):
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class SmtpClient:
    """A mail program with exact control over the bytes it sends."""

    def __init__(self, port, timeout=10.0):
        # The relay listens again only once it has seen the previous client go.
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
                break
            except ConnectionRefusedError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._buf = b""

    def send(self, data, piece=None, pause=0.01):
        """Sends data at once, or in pieces of the given size with a short
        pause between them so that they arrive as separate reads."""
        if not piece:
            self.sock.sendall(data)
            return
        for i in range(0, len(data), piece):
            self.sock.sendall(data[i:i + piece])
            time.sleep(pause)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed; unread: %r" % self._buf)
        self._buf += chunk

    def read_reply(self):
        """One complete (possibly multi-line) reply, with its line ends."""
        start = 0
        while True:
            end = self._buf.find(b"\r\n", start)
            if end < 0:
                self._fill()
                continue
            line = self._buf[start:end]
            start = end + 2
            if len(line) < 4 or line[3:4] != b"-":
                reply, self._buf = self._buf[:start], self._buf[start:]
                return reply

    def command(self, line, expect=None):
        self.send(line)
        reply = self.read_reply()
        if expect is not None and not reply.startswith(expect):
            raise AssertionError("%r answered %r, expected %r" % (line, reply, expect))
        return reply

    def read_until_closed(self):
        """Everything up to the peer's close; raises on timeout."""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                data, self._buf = self._buf, b""
                return data
            self._buf += chunk

    def close(self):
        self.sock.close()


def run_swaks(port, *args, timeout=60):
    """swaks against the relay; returns the finished process (text output)."""
    cmd = [SWAKS, "--server", "127.0.0.1:%d" % port, "--from", "alice@example.org",
           "--to", "bob@example.org", "--timeout", "20"] + list(args)
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          text=True, errors="replace")


def message(headers, body=b"Hello Bob.\r\n"):
    """Header lines (each with its own line end), the empty line, the body."""
    return b"".join(headers) + b"\r\n" + body


class RelayTestCase(unittest.TestCase):
    """Fixtures: a capture server and the program relaying to it."""

    def start_server(self, **options):
        server = CaptureSmtpServer(**options)
        self.addCleanup(server.close)
        return server

    def start_veilpost(self, settings_text, listen=True, env=None):
        vp = Veilpost(settings_text, env=env)
        self.addCleanup(vp.cleanup)
        if listen:
            vp.wait_listening()
        return vp

    def relay_to(self, server, nolist=None, nohelo="1", server_name="127.0.0.1", tls="3", **more_keys):
        """The program, listening on a free port, relaying to server; by
        default in plain text, the mail program's dialogue as it is.
        more_keys go into the settings file as they are."""
        keys = dict(ClPort=str(free_low_port()), SvPort=str(server.port), SvName=server_name, NoHelo=nohelo,
                    SvTls=tls)
        if nolist is not None:
            keys["NoList"] = nolist
        keys.update(more_keys)
        return self.start_veilpost(ini_text(**keys))

    def connect(self, vp):
        client = SmtpClient(vp.port)
        self.addCleanup(client.close)
        return client

    def send_mail(self, client, data, greeting=b"EHLO client.test\r\n", piece=None, data_command=b"DATA\r\n"):
        """A whole transaction after the server's greeting, up to QUIT;
        returns the reply to the end of data. piece: the size of the pieces
        that the DATA command and the message are sent in."""
        client.read_reply()
        client.command(greeting, b"250")
        client.command(b"MAIL FROM:<alice@example.org>\r\n", b"250")
        client.command(b"RCPT TO:<bob@example.org>\r\n", b"250")
        client.send(data_command, piece=piece)
        reply = client.read_reply()
        if not reply.startswith(b"354"):
            raise AssertionError("%r answered %r" % (data_command, reply))
        client.send(data + b".\r\n", piece=piece)
        reply = client.read_reply()
        client.command(b"QUIT\r\n", b"221")
        return reply
