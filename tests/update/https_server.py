#!/usr/bin/env python3
"""A loopback web server for the update-check tests.

Serves the files of one folder by name (the query is ignored; a missing file is a 404),
over TLS with the given certificate unless --plain is given. The port is chosen by the
system and written as the first line of standard output. Every request except /__count
is counted; the count is answered at /__count and, when --count-file is given, kept in
that file. --connection-count-file keeps the number of connections accepted, counted
before any TLS, so that a client which gives up during the handshake is still seen.
--request-dir DIR keeps the request line and headers of the last request for /NAME in
DIR/NAME. --delay NAME=MS holds the answer to /NAME back for MS milliseconds; --stall NAME
answers /NAME with its status line and headers only and then sends nothing more;
--silent accepts every connection and never sends a byte on it. Ends on SIGTERM.
"""
import argparse
import http.server
import os
import signal
import socket
import ssl
import sys
import threading
import time

# How long a held connection is kept at most when its client never gives up.
HOLD_SECONDS = 120


def write_atomically(path, text):
    part = path + ".part"
    with open(part, "w") as f:
        f.write(text)
    os.replace(part, path)


def hold(connection):
    """Keeps a connection open, reading and dropping whatever comes, until the peer ends it."""
    connection.settimeout(HOLD_SECONDS)
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--count-file")
    parser.add_argument("--connection-count-file")
    parser.add_argument("--request-dir")
    parser.add_argument("--delay", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    delays = {}
    for item in args.delay:
        name, ms = item.split("=", 1)
        delays["/" + name.lstrip("/")] = int(ms) / 1000.0
    stalls = {"/" + name.lstrip("/") for name in args.stall}

    lock = threading.Lock()
    count = [0]
    connections = [0]

    def record():
        with lock:
            count[0] += 1
            if args.count_file:
                write_atomically(args.count_file, str(count[0]))

    def record_connection():
        with lock:
            connections[0] += 1
            if args.connection_count_file:
                write_atomically(args.connection_count_file, str(connections[0]))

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

        def keep_request(self, name):
            if args.request_dir and name:
                write_atomically(os.path.join(args.request_dir, name),
                                 self.requestline + "\n" + str(self.headers))

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/__count":
                with lock:
                    self.answer(200, str(count[0]).encode())
                return
            record()
            name = os.path.basename(path)
            self.keep_request(name)
            if path in stalls:
                # A body is promised and never comes.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "4096")
                self.end_headers()
                hold(self.connection)
                self.close_connection = True
                return
            if path in delays:
                time.sleep(delays[path])
            file = os.path.join(args.root, name)
            if name and os.path.isfile(file):
                with open(file, "rb") as f:
                    self.answer(200, f.read())
            else:
                self.answer(404, b"not found")

    context = None
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def get_request(self):
            request = self.socket.accept()
            record_connection()
            return request

        def finish_request(self, request, client_address):
            # The handshake runs here, on the connection's own thread, so that a client
            # that stalls in it holds up nobody else.
            if args.silent:
                hold(request)
                return
            if context is None:
                super().finish_request(request, client_address)
                return
            secured = context.wrap_socket(request, server_side=True)
            try:
                super().finish_request(secured, client_address)
            finally:
                try:
                    secured.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                secured.close()

    server = Server((args.bind, 0), Handler)
    for name, initial in ((args.count_file, "0"), (args.connection_count_file, "0")):
        if name:
            write_atomically(name, initial)
    if args.request_dir:
        os.makedirs(args.request_dir, exist_ok=True)

    signal.signal(signal.SIGTERM, lambda *unused: os._exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
