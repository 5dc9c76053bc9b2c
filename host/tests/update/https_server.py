#!/usr/bin/env python3
"""An https server for the Windows update tests and the coach's model over TLS: serves the files of a
folder; a file "NAME.location" beside "NAME" (or in its place) makes NAME answer 302 with that text as
Location.

usage: https_server.py ROOT CERT KEY PORT_FILE   (writes the port it listens on to PORT_FILE)
"""
import http.server
import os
import ssl
import sys
import urllib.parse

root, cert, key, port_file = sys.argv[1:5]
root = os.path.realpath(root)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        local = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not local.startswith(root + os.sep):
            return self.answer(404)
        if os.path.isfile(local + ".location"):
            with open(local + ".location", encoding="utf-8") as f:
                return self.answer(302, location=f.read().strip())
        if not os.path.isfile(local):
            return self.answer(404)
        with open(local, "rb") as f:
            self.answer(200, f.read())

    # A POST (the coach's model requests) is answered as a GET of its path, its body read and set aside.
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.do_GET()

    def answer(self, status, body=b"", location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w", encoding="ascii") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
