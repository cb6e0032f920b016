#!/usr/bin/env python3
"""An HTTPS collector for the systemd boot test: keeps the payload field of every form post.

Usage: boot-test-collector.py CERT KEY DIRECTORY
Listens on 127.0.0.1 port 443. GET and HEAD get 200. Each post's payload, checked to be JSON, is written
to DIRECTORY/N.json (N counting from 1) before the answer goes out; anything else gets 400.
"""
import http.server
import json
import os
import ssl
import sys
import urllib.parse

cert, key, directory = sys.argv[1:4]
received = 0


class Collector(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global received
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            fields = urllib.parse.parse_qs(body.decode("utf-8"), strict_parsing=True)
            (payload,) = fields["payload"]
            json.loads(payload)
        except (UnicodeDecodeError, ValueError, KeyError) as error:
            self.answer(400, f"not a form with one JSON payload field: {error!r}\n")
            return
        received += 1
        path = os.path.join(directory, f"{received}.json")
        with open(path + ".part", "w", encoding="utf-8") as out:
            out.write(payload)
        os.rename(path + ".part", path)
        self.answer(200, "stored\n")

    def do_GET(self):
        self.answer(200, "collector\n")

    # tvo-report --check asks with HEAD: the headers of the GET answer, no body.
    def do_HEAD(self):
        self.answer(200, "collector\n", with_body=False)

    def answer(self, status, text, with_body=True):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if with_body:
            self.wfile.write(data)


os.makedirs(directory, exist_ok=True)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Collector)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
