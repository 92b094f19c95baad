#!/usr/bin/env python3
"""A release server for the updater tests, on 127.0.0.1.

    update_server.py --root DIR [--cert server.pem --key server.key]

Serves HTTPS (plain HTTP without --cert) on a free port and prints
"port N" on its first line of output. Paths:

  /files/NAME                  the file DIR/NAME
  /sequence/A,B,...            DIR/A on the first request, DIR/B on the
                               second, ...; the last one repeats
  /redirect?to=URL             302 to URL
  /slow/NAME?delay=SECONDS     DIR/NAME after a pause
  /stream?bytes=N[&length=1]   N bytes, announced in Content-Length only
                               with length=1
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    counts = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def send_file(self, name):
            path = os.path.join(options.root, os.path.basename(name))
            try:
                with open(path, "rb") as file:
                    body = file.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            parts = url.path.split("/", 2)
            route = parts[1] if len(parts) > 1 else ""
            rest = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
            if route == "files":
                self.send_file(rest)
            elif route == "sequence":
                names = rest.split(",")
                with lock:
                    index = counts.get(url.path, 0)
                    counts[url.path] = index + 1
                self.send_file(names[min(index, len(names) - 1)])
            elif route == "redirect":
                self.send_response(302)
                self.send_header("Location", query["to"])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif route == "slow":
                time.sleep(float(query.get("delay", "60")))
                self.send_file(rest)
            elif route == "stream":
                size = int(query["bytes"])
                self.send_response(200)
                if query.get("length") == "1":
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"x" * 65536
                try:
                    while size > 0:
                        self.wfile.write(chunk[: min(size, len(chunk))])
                        size -= len(chunk)
                except OSError:
                    pass
            else:
                self.send_error(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
