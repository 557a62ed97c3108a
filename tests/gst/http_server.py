#!/usr/bin/env python3
"""A small HTTP server for the element's tests and latency measurements.

    http_server.py DIR [--no-range] [--rate BYTES_PER_S] [--log FILE]
                       [--port-file FILE] [--lifetime SECONDS]

Serves the files of DIR on 127.0.0.1 at a free port, which it writes to
--port-file (or prints). With --no-range it ignores Range headers and
answers every request with the whole file, as servers without range
support do; otherwise it answers "Range: bytes=A-" and "bytes=A-B" with
206. --rate throttles each response to that many bytes per second.
--log appends one line per request: "GET /NAME RANGE-START STATUS", with
"-" for a request without a range. The server ends by itself after
--lifetime seconds (default 600), so that a test that dies leaves no
server behind.
"""
import argparse
import http.server
import os
import re
import socketserver
import sys
import threading
import time


def make_handler(root, ranges, rate, log):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def note(self, start, status):
            if log is None:
                return
            with log_lock, open(log, "a") as f:
                f.write("%s %s %s %d\n" % (self.command, self.path, "-" if start is None else start, status))

        def do_HEAD(self):
            self.serve(body=False)

        def do_GET(self):
            self.serve(body=True)

        def serve(self, body):
            path = os.path.join(root, os.path.basename(self.path.split("?")[0]))
            if not os.path.isfile(path):
                self.note(None, 404)
                self.send_error(404)
                return
            size = os.path.getsize(path)
            start, end = 0, size - 1
            status = 200
            wanted = self.headers.get("Range")
            match = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted or "")
            if ranges and match:
                start = int(match.group(1))
                if match.group(2):
                    end = min(int(match.group(2)), size - 1)
                if start >= size:
                    self.note(start, 416)
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
            self.note(start if match else None, status)
            self.send_response(status)
            self.send_header("Content-Type", "application/vnd.rn-realmedia")
            self.send_header("Content-Length", str(end - start + 1))
            if ranges:
                self.send_header("Accept-Ranges", "bytes")
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.end_headers()
            if not body:
                return
            chunk = 16 * 1024
            began = time.monotonic()
            sent = 0
            try:
                with open(path, "rb") as f:
                    f.seek(start)
                    left = end - start + 1
                    while left > 0:
                        data = f.read(min(chunk, left))
                        if not data:
                            break
                        self.wfile.write(data)
                        left -= len(data)
                        sent += len(data)
                        if rate:
                            ahead = sent / rate - (time.monotonic() - began)
                            if ahead > 0:
                                time.sleep(ahead)
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--no-range", action="store_true")
    parser.add_argument("--rate", type=float, default=0)
    parser.add_argument("--log")
    parser.add_argument("--port-file")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), make_handler(args.root, not args.no_range, args.rate, args.log))
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".part", "w") as f:
            f.write("%d\n" % port)
        os.rename(args.port_file + ".part", args.port_file)
    else:
        print(port, flush=True)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
