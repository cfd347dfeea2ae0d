#!/ usr / bin / python3
"""A reverse proxy in front of the CardDAV test server that injects faults on request.

Control (never forwarded, needs no authentication):
  POST   /__faults  JSON list of faults (or one object) appended to the queue
  DELETE /__faults  empty the queue
  GET    /__log     JSON list of the requests forwarded or answered: method, path, headers
                    (Authorization's value hidden), authorized (whether it was there)
  DELETE /__log     empty the log

A fault: {"method": "PUT" or "*", "path": regular expression searched in the path,
          "nth": 1 (the Nth matching request after it was queued), "times": 1 (how many
          matching requests in a row from there), "authorized": false (true: only requests
          that carry credentials match, not a client's first unauthenticated try), "action": "status" | "malformed" | "drop" | "generate" | "rewrite",
          "status": 503, "reason": "...", "headers": {"Retry-After": "1"}, "body": "...",
          "prefix": "...", "repeat": "...", "count": -1, "suffix": "...", "interval": 0,
          "find64": base64 regular expression, "replace64": base64 replacement}
  status     answer with that status, headers and body, without asking upstream
  generate   answer with that status a body made as it is sent: prefix, repeat count times
             ({n} in it numbered from 0; count -1: without end), suffix; interval seconds
             before each repeat. Nothing large is stored, and the client may close at any time.
  malformed  ask upstream, answer 207 with the first half of its body (not well-formed XML)
  drop       ask upstream, send its status, headers and half its body, then close the connection
  rewrite    ask upstream, replace what find64 matches in its body (bytes, DOTALL) with
             replace64, and set the fault's headers over upstream's
"""

import argparse
import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import secrets
import socket
import ssl
import threading
import time
import urllib.parse

HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
              "trailers", "transfer-encoding", "upgrade", "content-length"}
METHODS = ["GET", "HEAD", "PUT", "DELETE", "POST", "OPTIONS", "PROPFIND", "PROPPATCH", "REPORT",
           "MKCOL", "MOVE", "COPY", "LOCK", "UNLOCK"]


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.faults = []
        self.log = []
        self.upstream = urllib.parse.urlsplit(args.upstream)
        self.digest = args.digest.split(":", 1) if args.digest else None
        self.upstream_auth = None
        if args.upstream_user:
            self.upstream_auth = "Basic " + base64.b64encode(
                args.upstream_user.encode("utf-8")).decode("ascii")
        self.realm = "lingkabu-test"
        self.nonces = set()

    def take_fault(self, method, path, authorized):
        with self.lock:
            for fault in self.faults:
                if fault.get("method", "*") not in ("*", method):
                    continue
                if fault.get("authorized") and not authorized:
                    continue
                if not re.search(fault.get("path", ""), path):
                    continue
                fault["_seen"] = fault.get("_seen", 0) + 1
                if fault["_seen"] < fault.get("nth", 1):
                    return None
                fault["_fired"] = fault.get("_fired", 0) + 1
                if fault["_fired"] >= fault.get("times", 1):
                    self.faults.remove(fault)
                return fault
        return None


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_digest(header):
    params = {}
    for match in re.finditer(r'(\w+)=(?:"([^"]*)"|([^,\s]+))', header):
        params[match.group(1).lower()] = match.group(2) if match.group(2) is not None \
            else match.group(3)
    return params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", headers=None, reason=None):
        self.send_response(status, reason)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def control(self, body):
        state = self.state
        path = urllib.parse.urlsplit(self.path).path
        with state.lock:
            if path == "/__faults" and self.command == "POST":
                faults = json.loads(body or b"[]")
                state.faults.extend(faults if isinstance(faults, list) else [faults])
                return self.answer(204)
            if path == "/__faults" and self.command == "DELETE":
                state.faults.clear()
                return self.answer(204)
            if path == "/__log" and self.command == "GET":
                return self.answer(200, json.dumps(state.log).encode("utf-8"),
                                   {"Content-Type": "application/json"})
            if path == "/__log" and self.command == "DELETE":
                state.log.clear()
                return self.answer(204)
        return self.answer(404)

    def generate(self, fault):
        prefix = fault.get("prefix", "").encode("utf-8")
        repeat = fault.get("repeat", "")
        count = int(fault.get("count", -1))
        suffix = fault.get("suffix", "").encode("utf-8")
        interval = float(fault.get("interval", 0))
        numbered = "{n}" in repeat
        headers = dict(fault.get("headers", {}))
        headers.setdefault("Content-Type", "application/xml; charset=utf-8")
        chunked = count < 0 or numbered
        if not chunked:
            headers["Content-Length"] = str(len(prefix) + len(repeat.encode("utf-8")) * count +
                                            len(suffix))
        else:
            headers["Transfer-Encoding"] = "chunked"
        self.send_response(int(fault.get("status", 207)), fault.get("reason"))
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.close_connection = True

        def send(data):
            if not data:
                return
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            else:
                self.wfile.write(data)
            self.wfile.flush()

        def pieces(first, number):
            if numbered:
                return "".join(repeat.replace("{n}", str(k))
                               for k in range(first, first + number)).encode("utf-8")
            return repeat.encode("utf-8") * number

        try:
            send(prefix)
            per_block = 1 if interval else max(1, 65536 // max(1, len(repeat)))
            sent = 0
            while count < 0 or sent < count:
                number = per_block if count < 0 else min(per_block, count - sent)
                if interval:
                    time.sleep(interval)
                send(pieces(sent, number))
                sent += number
            send(suffix)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.lower().startswith("digest "):
            return False
        p = parse_digest(header[7:])
        user, password = self.state.digest
        if p.get("username") != user or p.get("realm") != self.state.realm:
            return False
        if p.get("nonce") not in self.state.nonces or p.get("qop") != "auth":
            return False
        ha1 = md5(f"{user}:{self.state.realm}:{password}")
        ha2 = md5(f"{self.command}:{p.get('uri', '')}")
        expected = md5(f"{ha1}:{p['nonce']}:{p.get('nc', '')}:{p.get('cnonce', '')}:auth:{ha2}")
        return secrets.compare_digest(expected, p.get("response", ""))

    def challenge(self):
        nonce = secrets.token_hex(16)
        with self.state.lock:
            self.state.nonces.add(nonce)
        self.answer(401, b"", {"WWW-Authenticate":
                               f'Digest realm="{self.state.realm}", nonce="{nonce}", '
                               f'qop="auth", algorithm=MD5, opaque="{secrets.token_hex(8)}"'})

    def upstream(self, body):
        up = self.state.upstream
        if up.scheme == "https":
            conn = http.client.HTTPSConnection(up.hostname, up.port,
                                               context=ssl._create_unverified_context(),
                                               timeout=60)
        else:
            conn = http.client.HTTPConnection(up.hostname, up.port, timeout=60)
        headers = {
    k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        headers["Host"] = up.netloc
        if self.state.digest:
            headers.pop("Authorization", None)
            if self.state.upstream_auth:
                headers["Authorization"] = self.state.upstream_auth
        conn.request(self.command, self.path, body=body, headers=headers)
        response = conn.getresponse()
        data = response.read()
        out = {}
        own = f"{up.scheme}://{up.netloc}"
        for name, value in response.getheaders():
            if name.lower() in HOP_BY_HOP:
                continue
            if name.lower() == "location" and value.startswith(own):
                value = value[len(own):] or "/"
            out[name] = value
        conn.close()
        return response.status, response.reason, out, data

    def handle_any(self):
        body = self.body()
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/__faults", "/__log"):
            return self.control(body)
        if self.state.digest and not self.digest_ok():
            return self.challenge()
        with self.state.lock:
            self.state.log.append({
                "method": self.command, "path": path,
                "authorized": "Authorization" in self.headers,
                "headers": {k.lower(): ("(hidden)" if k.lower() == "authorization" else v)
                            for k, v in self.headers.items()}})
        fault = self.state.take_fault(self.command, path, "Authorization" in self.headers)
        action = fault.get("action", "status") if fault else None
        if action == "status":
            return self.answer(int(fault.get("status", 500)), fault.get("body", "").encode("utf-8"),
                               fault.get("headers", {}), fault.get("reason"))
        if action == "generate":
            return self.generate(fault)
        status, reason, headers, data = self.upstream(body)
        if action == "rewrite":
            find = base64.b64decode(fault.get("find64", ""))
            if find:
                data = re.sub(find, base64.b64decode(fault.get("replace64", "")), data,
                              flags=re.S)
            for name, value in fault.get("headers", {}).items():
                for old in [k for k in headers if k.lower() == name.lower()]:
                    del headers[old]
                headers[name] = value
            return self.answer(status, data, headers, reason)
        if action == "malformed":
            headers["Content-Type"] = "application/xml; charset=utf-8"
            return self.answer(207, data[: len(data) // 2], headers)
        if action == "drop":
            self.send_response(status, reason)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return None
        return self.answer(status, data, headers, reason)


for _method in METHODS:
    setattr(Handler, "do_" + _method, Handler.handle_any)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--port-file", required=True)
#Secrets come in the environment, not on the command line where ps shows them.
    parser.add_argument("--digest", default=os.environ.get("FAULT_PROXY_DIGEST"),
                        help="user:password the proxy itself asks for")
    parser.add_argument("--upstream-user", default=os.environ.get("FAULT_PROXY_UPSTREAM_USER"),
                        help="user:password sent upstream as Basic")
    parser.add_argument("--tls-folder", help="serve https with cert.pem and key.pem from there")
    args = parser.parse_args()
    Handler.state = State(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_folder:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.tls_folder, "cert.pem"),
                                os.path.join(args.tls_folder, "key.pem"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".part", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(args.port_file + ".part", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
