"""A TCP proxy on loopback that records every byte a client sends to the
server behind it, so a test can see what crossed the wire before TLS began."""

import socket
import threading

from capture_smtp_server import bind_low_port


class RecordingProxy:
    def __init__(self, target_port, target_host="127.0.0.1"):
        self._target = (target_host, target_port)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = bind_low_port(self._listener)
        self._listener.listen()
        self.connections = []  # bytearray per connection: client to server
        self._lock = threading.Lock()
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            record = bytearray()
            with self._lock:
                self.connections.append(record)
            server = socket.create_connection(self._target)
            done = threading.Barrier(2, action=lambda c=client, s=server: (c.close(), s.close()))
            threading.Thread(target=self._pump, args=(client, server, record, done), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, None, done), daemon=True).start()

    def _pump(self, source, sink, record, done):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if record is not None:
                    with self._lock:
                        record += data
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            try:
                done.wait(timeout=60)  # the last of the two directions closes both sockets
            except threading.BrokenBarrierError:
                pass

    def plain_prefix(self, index=0):
        """What the client sent before its first TLS record (0x16 after a
        line end), or everything when it never began TLS."""
        with self._lock:
            data = bytes(self.connections[index]) if index < len(self.connections) else b""
        if data.startswith(b"\x16"):
            return b""
        at = data.find(b"\r\n\x16")
        return data if at < 0 else data[:at + 2]

    def close(self):
        self._listener.close()
