#!/usr/bin/env python3
"""A loopback web server for the update-check tests.

Serves the files of one folder by name (the query is ignored; a missing file is a 404),
over TLS with the given certificate unless --plain is given. The port is chosen by the
system and written as the first line of standard output. Every request except /__count
is counted; the count is answered at /__count and, when --count-file is given, kept in
that file. --delay NAME=MS holds the answer to /NAME back for MS milliseconds.
Ends on SIGTERM.
"""
import argparse
import http.server
import os
import signal
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--count-file")
    parser.add_argument("--delay", action="append", default=[])
    args = parser.parse_args()

    delays = {}
    for item in args.delay:
        name, ms = item.split("=", 1)
        delays["/" + name.lstrip("/")] = int(ms) / 1000.0

    lock = threading.Lock()
    count = [0]

    def record():
        with lock:
            count[0] += 1
            if args.count_file:
                part = args.count_file + ".part"
                with open(part, "w") as f:
                    f.write(str(count[0]))
                os.replace(part, args.count_file)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/__count":
                with lock:
                    self.answer(200, str(count[0]).encode())
                return
            record()
            if path in delays:
                time.sleep(delays[path])
            name = os.path.basename(path)
            file = os.path.join(args.root, name)
            if name and os.path.isfile(file):
                with open(file, "rb") as f:
                    self.answer(200, f.read())
            else:
                self.answer(404, b"not found")

    server = http.server.ThreadingHTTPServer((args.bind, 0), Handler)
    server.daemon_threads = True
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.count_file:
        with open(args.count_file, "w") as f:
            f.write("0")

    signal.signal(signal.SIGTERM, lambda *unused: os._exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
