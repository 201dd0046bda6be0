#!/usr/bin/env python3
"""A model server for the download tests: HTTPS on 127.0.0.1 with the given
certificate. It prints "port N" once it listens and stops when its standard
input closes. Every request is appended to LOG as "GET <path>".

The first path segment says how to answer (N, M are byte counts):
  ok-N            200, content-length N, a model-like body (see body())
  bulk-N          the same, sent 1 MiB at a time (the benchmark)
  slow-N          the same, 16 KiB at a time with short pauses
  nolength-N      200, chunked, no content-length
  zero            200, content-length 0
  short-N-M       content-length M, but only N bytes, then the connection closes
  stall-N         content-length N, N/2 bytes, then nothing more
  text-N          200, content-length N, a body without the model magic
  missing         404 with a short text
  redirect-N      302 to /ok-N/<file>
  redirect-http-N 302 to http:// of the same server
  huge-N          200, content-length 10 GB, N bytes, then the connection closes
  trickle-N       200, content-length N, 1 KiB every half second for up to
                  20 s, then the rest at once
usage: model_server.py CERT KEY LOG
"""
import http.server
import os
import ssl
import sys
import threading
import time

CHUNK = 16384


def body(n):
    """b"lmgg" (the model magic), then byte i is i % 251."""
    block = bytes(i % 251 for i in range(251 * 64))
    out = bytearray()
    while len(out) < n:
        out += block
    out = out[:n]
    out[:4] = b"lmgg"[:min(4, n)]
    return bytes(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, data, pause=0.0, chunk=CHUNK):
        view = memoryview(data)
        for at in range(0, len(data), chunk):
            self.wfile.write(view[at:at + chunk])
            self.wfile.flush()
            if pause:
                time.sleep(pause)

    def do_GET(self):
        with open(self.server.log, "a") as log:
            log.write("GET %s\n" % self.path)
        parts = self.path.split("/")
        mode, name = parts[1], parts[-1]
        kind, _, args = mode.partition("-")
        nums = [int(x) for x in args.split("-") if x.isdigit()]
        if kind in ("ok", "slow", "text", "bulk"):
            data = body(nums[0]) if kind != "text" else b"<html>" + b"x" * (nums[0] - 6)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                self.send_body(data, 0.02 if kind == "slow" else 0.0, 1 << 20 if kind == "bulk" else CHUNK)
            except OSError:
                pass  # the client gave up
        elif kind == "nolength":
            data = body(nums[0])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for at in range(0, len(data), CHUNK):
                    piece = data[at:at + CHUNK]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass  # the client gave up
        elif kind == "zero":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "trickle":
            data = body(nums[0])
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            at, step = 0, 1024
            try:
                for _ in range(40):
                    self.wfile.write(data[at:at + step])
                    self.wfile.flush()
                    at += step
                    time.sleep(0.5)
                self.wfile.write(data[at:])
            except OSError:
                pass  # the client gave up
        elif kind in ("short", "stall", "huge"):
            n = nums[0]
            claimed = {"short": nums[1] if len(nums) > 1 else 0, "stall": n, "huge": 10 ** 10}[kind]
            if kind == "stall":
                n //= 2
            self.send_response(200)
            self.send_header("Content-Length", str(claimed))
            self.end_headers()
            try:
                self.send_body(body(n))
            except OSError:
                return  # the client gave up
            if kind == "stall":
                time.sleep(600)
            self.close_connection = True
            try:
                self.connection.unwrap()  # a clean end of the TLS stream
            except (OSError, ssl.SSLError):
                pass
        elif kind == "missing":
            text = b"no such model"
            self.send_response(404)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
        elif kind == "redirect":
            if args.startswith("http-"):
                target = "http://127.0.0.1:%d/ok-%d/%s" % (self.server.server_port, nums[0], name)
            else:
                target = "/ok-%d/%s" % (nums[0], name)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(400)


def main():
    cert, key, log = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log = log
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_port, flush=True)
    sys.stdin.read()  # until the test closes it (or ends)
    os._exit(0)


if __name__ == "__main__":
    main()
