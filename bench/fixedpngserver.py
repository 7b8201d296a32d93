#!/usr/bin/env python3
"""A loopback HTTP server that answers every GET with one fixed PNG and logs each path.

fixedpngserver.py PNG_FILE LOG_FILE PORT_FILE: serves on a free port of 127.0.0.1, writes the
port to PORT_FILE and every request path, one a line, to LOG_FILE, until it is terminated.
"""
import http.server
import sys


def main():
    png_file, log_file, port_file = sys.argv[1:4]
    with open(png_file, "rb") as file:
        png = file.read()
    log = open(log_file, "w", encoding="utf-8", buffering=1)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            log.write(self.path + "\n")
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(png)))
            self.end_headers()
            self.wfile.write(png)

        def log_message(self, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            # A client that went away (the resume benchmark kills one) is no error of ours.
            if not isinstance(sys.exc_info()[1], ConnectionError):
                super().handle_error(request, client_address)

    server = Server(("127.0.0.1", 0), Handler)
    with open(port_file + ".part", "w", encoding="utf-8") as file:
        file.write(str(server.server_address[1]))
    import os
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
