#!/usr/bin/env python3
"""vova-host's live page behind HTTPS and basic authentication, configured
the way Prometheus exporters are (--http-config), met with curl: a test CA
and a server certificate made here by openssl, bcrypt hashes made here by
the C library's crypt (not vova-host's code), right and wrong passwords, a
plain HTTP request to the HTTPS port, a foreign Host, a handshake that
stalls, web configurations that are wrong in one way each, and
certificates out of their dates (expired, not yet valid), served and said.

    live_tls_test.py VOVA_SIM VOVA_HOST

Prints 'N passed, M failed' and exits 0 only when every case holds.
"""

import crypt
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

LIMIT = 60
results = []


def case(name, ok, detail=""):
    results.append(ok)
    print(("ok    " if ok else "FAIL  ") + name + ("" if ok else ": " + detail), flush=True)


# The programs started, as (process, output file): a wait ends as soon as
# one of them that ran when it began has ended, saying how.
STARTED = []


def eventually(check, limit=LIMIT):
    deadline = time.monotonic() + limit
    running = [(proc, out) for proc, out in STARTED if proc.poll() is None]
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        for proc, out in running:
            if proc.poll() is not None:
                print(f"{proc.args[0]} ended with status {proc.returncode} while waiting:\n"
                      f"{open(out, encoding='utf-8', errors='replace').read()[-2000:]}")
                return check()
        time.sleep(0.2)
    return None


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, **kw)


def make_certificates(d):
    """A CA, and a server certificate it signs for 127.0.0.1 and localhost;
    a second key that belongs to no certificate."""
    def ssl(*a):
        r = run("openssl", *a, cwd=d)
        if r.returncode != 0:
            raise RuntimeError("openssl " + " ".join(a) + ": " + r.stderr)
    ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=vova test CA")
    ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "tls/server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "tls/server.crt", "-days", "2", "-extfile", "san.ext")
    ssl("genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "tls/other.key")


def make_dated_certificate(d, name, start, end):
    """tls/NAME.crt, the test CA's certificate for server.key valid from
    START to END (YYYYMMDDHHMMSSZ), made by `openssl ca`, which sets any
    dates."""
    write(os.path.join(d, "ca.cnf"), "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
          "new_certs_dir = .\nserial = ca.srl\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
          "[any]\ncommonName = supplied\n")
    if not os.path.exists(os.path.join(d, "index.txt")):
        write(os.path.join(d, "index.txt"), "")
    r = run("openssl", "ca", "-batch", "-config", "ca.cnf", "-cert", "ca.crt", "-keyfile", "ca.key",
            "-in", "server.csr", "-out", f"tls/{name}.crt", "-startdate", start, "-enddate", end,
            "-extfile", "san.ext", "-notext", cwd=d)
    if r.returncode != 0:
        raise RuntimeError("openssl ca: " + r.stderr)


def bcrypt(password, prefix):
    hashed = crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 5))
    assert hashed.startswith("$2b$05$"), hashed
    return prefix + hashed[4:]


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def curl(port, path, *extra, scheme="https"):
    """(status, headers, body) as curl got them; status 0 when it failed."""
    r = run("curl", "-sS", "--max-time", "10", "-D", "-", "--cacert", CA, *extra,
            f"{scheme}://127.0.0.1:{port}{path}")
    if r.returncode != 0:
        return 0, r.stderr, ""
    head, _, body = r.stdout.partition("\n\n")  # text mode: CR LF read as LF
    m = re.match(r"HTTP/[\d.]+ (\d+)", head)
    return (int(m.group(1)) if m else 0), head, body


def main(sim_program, host_program):
    global CA
    with tempfile.TemporaryDirectory(prefix="vova-tls-") as d:
        os.mkdir(os.path.join(d, "tls"))
        make_certificates(d)
        CA = os.path.join(d, "ca.crt")
        # The configuration in its own folder; the paths in it relative to it.
        good = os.path.join(d, "tls", "web.yml")
        write(good, "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                    "basic_auth_users:\n"
                    f"  operator: {bcrypt('s3cret ü', '$2b$')}\n"
                    f"  prometheus: '{bcrypt('scrape', '$2y$')}'\n")

        sim_out = open(os.path.join(d, "sim.out"), "w+")
        sim = subprocess.Popen([sim_program, "--tcp", "127.0.0.1:0"], stdout=sim_out, stderr=subprocess.STDOUT)
        STARTED.append((sim, sim_out.name))
        host = None
        try:
            sim_port = eventually(lambda: re.search(r":(\d+)", open(sim_out.name).read()))
            host_out = open(os.path.join(d, "host.out"), "w+")
            host = subprocess.Popen([host_program, "--tcp", "127.0.0.1:" + sim_port.group(1), "--http",
                                     "127.0.0.1:0", "--http-config", good, "--interval", "0.5"],
                                    stdout=host_out, stderr=subprocess.STDOUT, cwd="/")
            STARTED.append((host, host_out.name))
            found = eventually(lambda: re.search(r"live page on (\S+)", open(host_out.name).read()))
            case("the page's address is https", bool(found) and found.group(1).startswith("https://127.0.0.1:"),
                 open(host_out.name).read()[-500:])
            if not found:
                return
            port = int(found.group(1).rsplit(":", 1)[1].strip("/"))
            right = ["-u", "operator:s3cret ü"]
            eventually(lambda: curl(port, "/api/view", *right)[0] == 200 and
                       '"round":' in curl(port, "/api/view", *right)[2])

            status, _, body = curl(port, "/api/view", *right)
            case("the right password reads the view", status == 200 and '"cabinet"' in body, f"{status} {body[:200]}")
            status, _, body = curl(port, "/metrics", "-u", "prometheus:scrape")
            case("a $2y$ user reads /metrics", status == 200 and "vova_rounds_total" in body, str(status))
            status, _, body = curl(port, "/", *right)
            case("the page itself over HTTPS", status == 200 and "<html" in body, str(status))
            for name, extra in (("a wrong password", ["-u", "operator:s3cret"]),
                                ("no password", []),
                                ("an unknown user", ["-u", "nobody:s3cret ü"]),
                                ("another user's password", ["-u", "prometheus:s3cret ü"])):
                status, head, _ = curl(port, "/metrics", *extra)
                case(name + " gets 401 with WWW-Authenticate",
                     status == 401 and re.search(r"(?im)^www-authenticate: Basic realm=", head) is not None,
                     f"{status} {head}")
            status, head, _ = curl(port, "/events", "-u", "operator:wrong")
            case("the event stream asks for the password too", status == 401, str(status))

            status, head, body = curl(port, "/api/view", *right, scheme="http")
            case("plain HTTP to the HTTPS port is refused (400)",
                 status == 400 and "HTTPS" in body, f"{status} {head} {body}")
            r = run("curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-u", "operator:s3cret ü",
                    f"https://127.0.0.1:{port}/api/view")
            case("the certificate is the test CA's (unknown without it)", r.returncode == 60, r.stderr)
            status, _, _ = curl(port, "/api/view", *right, "-H", "Host: rebind.example")
            case("a foreign Host is refused over TLS too", status == 421, str(status))

            # A handshake begun and never finished is closed within the
            # request's deadline (5 s).
            with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
                s.sendall(b"\x16\x03\x01\x00\x80")  # a ClientHello's record header, no body
                began = time.monotonic()
                try:
                    closed = s.recv(100) == b""
                except ConnectionResetError:
                    closed = True
                took = time.monotonic() - began
            case("a stalled handshake is closed within the deadline", closed and took < 8, f"{closed} {took:.1f} s")
        finally:
            for child in (host, sim):
                if child:
                    child.terminate()
                    child.wait(10)

        # Web configurations wrong in one way each: exit 2, one line naming
        # the file and what is wrong, before anything is polled.
        def config(name, text):
            path = os.path.join(d, "tls", name)
            write(path, text)
            return path
        sha = crypt.crypt("x", crypt.mksalt(crypt.METHOD_SHA512))
        bad = [
            ("an unknown key", config("unknown.yml", "tls_server_config:\n  cert_file: server.crt\n"
                                      "  key_file: server.key\n  client_auth_type: RequireAndVerifyClientCert\n"),
             "client_auth_type"),
            ("an unknown top-level key", config("top.yml", "http_server_config:\n  http2: true\n"),
             "http_server_config"),
            ("a hash that is not bcrypt", config("sha.yml", f"basic_auth_users:\n  operator: '{sha}'\n"), "bcrypt"),
            ("a plain password", config("plain.yml", "basic_auth_users:\n  operator: s3cret\n"), "bcrypt"),
            ("a missing certificate", config("nocert.yml", "tls_server_config:\n  cert_file: none.crt\n"
                                             "  key_file: server.key\n"), "none.crt"),
            ("a key that is not the certificate's", config("otherkey.yml", "tls_server_config:\n"
                                                           "  cert_file: server.crt\n  key_file: other.key\n"),
             "other.key"),
            ("a certificate that is no certificate", config("garbage.yml", "tls_server_config:\n"
                                                            "  cert_file: web.yml\n  key_file: server.key\n"),
             "cert_file"),
            ("only a key", config("half.yml", "tls_server_config:\n  key_file: server.key\n"), "cert_file"),
            ("not YAML", config("broken.yml", "tls_server_config: [\n"), "line"),
        ]
        for name, path, word in bad:
            r = run(host_program, "--simulate", "--rounds", "1", "--http", "127.0.0.1:0", "--http-config", path)
            lines = r.stderr.strip().splitlines()
            case(name + ": exit 2, one line naming the file",
                 r.returncode == 2 and len(lines) == 1 and path in lines[0] and word in lines[0],
                 f"exit {r.returncode}: {r.stderr!r}")
        r = run(host_program, "--simulate", "--rounds", "1", "--http", "127.0.0.1:0",
                "--http-config", os.path.join(d, "absent.yml"))
        case("a missing configuration: exit 2", r.returncode == 2 and "absent.yml" in r.stderr, r.stderr)

        # A certificate out of its dates: said in one line at the start,
        # naming the file and the date, and served all the same (polling
        # goes on); a client that checks it refuses it, one that does not
        # gets the page.
        dated = [("expired", "20200101000000Z", "20200102000000Z",
                  "expired on 2020-01-02 00:00:00 UTC", "expired"),
                 ("not yet valid", "20990101000000Z", "20990102000000Z",
                  "not valid before 2099-01-01 00:00:00 UTC (is this machine's clock right?)", "not yet valid")]
        for name, start, end, said, curl_says in dated:
            crt = name.replace(" ", "-")
            make_dated_certificate(d, crt, start, end)
            path = config(crt + ".yml", f"tls_server_config:\n  cert_file: {crt}.crt\n  key_file: server.key\n")
            err_path = os.path.join(d, crt + ".err")
            with open(err_path, "w+") as err, open(os.path.join(d, crt + ".out"), "w+") as out:
                host = subprocess.Popen([host_program, "--simulate", "--interval", "0.5", "--http", "127.0.0.1:0",
                                         "--http-config", path], stdout=out, stderr=err)
                STARTED.append((host, err_path))
                try:
                    found = eventually(lambda: re.search(r"live page on https://127\.0\.0\.1:(\d+)/",
                                                         open(out.name).read()))
                    port = int(found.group(1)) if found else 0
                    checked = run("curl", "-sS", "--max-time", "10", "-o", "/dev/null", "--cacert", CA,
                                  f"https://127.0.0.1:{port}/api/view")
                    unchecked = run("curl", "-sS", "--max-time", "10", "-k", "-o", "/dev/null", "-w", "%{http_code}",
                                    f"https://127.0.0.1:{port}/api/view")
                finally:
                    host.terminate()
                    host.wait(10)
                lines = open(err_path).read().strip().splitlines()
            case(f"a certificate {name} is said in one line",
                 len(lines) == 1 and lines[0].startswith(f"vova-host: {path}: tls_server_config.cert_file ") and
                 said in lines[0], repr(lines))
            case(f"a certificate {name} is served, refused by a client that checks it",
                 checked.returncode == 60 and curl_says in checked.stderr and unchecked.stdout == "200",
                 f"{checked.returncode} {checked.stderr!r} {unchecked.stdout!r}")
        r = run(host_program, "--simulate", "--rounds", "1", "--http", "127.0.0.1:0", "--http-config", good)
        case("a certificate within its dates is not spoken of", r.returncode == 0 and r.stderr == "", r.stderr)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed or not results else 0)
