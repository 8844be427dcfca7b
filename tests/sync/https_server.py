#!/usr/bin/env python3
"""Local HTTPS server for the sync tests and benchmark.

Serves the replies described in a routes file (JSON, read again on every request,
so a test can change it between requests) and logs every request it receives.

    https_server.py --cert C --key K --routes R --log L

Prints the port it listens on (127.0.0.1) as its first line.

Routes: {"<path and query>": reply, ...}; a target without a route gets 404.
A reply: {"status": 200, "reason": "OK", "headers": {..}, "body": "text" or
"body_file": "path", and optionally one behaviour:
  "stall_after": n, "stall_seconds": s   send n body bytes, then wait s seconds
  "trickle_chunk": n, "trickle_seconds": s   send the body n bytes at a time, s apart
  "short_by": n                            announce n bytes more than sent, then close
  "no_length": true                        no Content-Length; the close ends the body
  "delay_seconds": s                       wait s seconds before the status line
  "head_trickle_seconds": s                send the status line and headers one byte at a time, s apart
and optionally how the body goes:
  "gzip": true                             the body gzip-compressed (headers say what the test gives)
  "chunked": true                          chunked, no Content-Length (one chunk per piece sent)
  "repeat_forever": true                   with "chunked": the body again and again until the client hangs up
"""

import argparse
import gzip
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps({"target": self.path, "headers": list(self.headers.items())}) + "\n")
        try:
            with open(self.server.routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        reply = routes.get(self.path)
        if reply is None:
            reply = {"status": 404, "reason": "Not Found", "body": "no route"}
        self.send_reply(reply)

    def send_reply(self, reply):
        if "body_file" in reply:
            size = os.path.getsize(reply["body_file"])
            source = open(reply["body_file"], "rb")
        else:
            data = reply.get("body", "").encode("utf-8")
            if reply.get("gzip"):
                data = gzip.compress(data)
            size = len(data)
            source = None
        chunked = reply.get("chunked", False)
        time.sleep(reply.get("delay_seconds", 0))
        self.send_response_only(reply.get("status", 200), reply.get("reason", "OK"))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif reply.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size + reply.get("short_by", 0)))
        head_trickle = reply.get("head_trickle_seconds")
        if head_trickle:
            head = b"".join(self._headers_buffer) + b"\r\n"
            self._headers_buffer = []
            for i in range(len(head)):
                self.wfile.write(head[i:i + 1])
                self.wfile.flush()
                time.sleep(head_trickle)
        else:
            self.end_headers()

        def send(piece):
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + bytes(piece) + b"\r\n")
            else:
                self.wfile.write(piece)

        def chunks():
            if source is None:
                yield data
                while reply.get("repeat_forever"):
                    yield data
                return
            with source:
                while True:
                    block = source.read(1 << 20)
                    if not block:
                        return
                    yield block

        sent = 0
        stall_after = reply.get("stall_after")
        trickle = reply.get("trickle_chunk")
        for block in chunks():
            view = memoryview(block)
            while len(view):
                n = len(view)
                if trickle:
                    n = min(n, trickle)
                if stall_after is not None and sent < stall_after:
                    n = min(n, stall_after - sent)
                send(view[:n])
                self.wfile.flush()
                sent += n
                view = view[n:]
                if stall_after is not None and sent == stall_after:
                    time.sleep(reply.get("stall_seconds", 0))
                    stall_after = None
                if trickle:
                    time.sleep(reply.get("trickle_seconds", 0))
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        if reply.get("short_by"):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and clients that hang up are part of the tests


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.routes_path = args.routes
    server.log_path = args.log
    server.log_lock = threading.Lock()
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
