#!/usr/bin/env python3
"""An update service on loopback for the setup program's tests: a throw-away minisign key,
packages signed as the maker signs them, and an https server whose certificate comes from a
throw-away authority that a Wine prefix is made to trust.

    update_service.py keygen DIR   writes DIR/update.key (the secret, for this test only) and
                                   prints the public key as package-windows.sh takes it
"""

import base64
import datetime
import hashlib
import http.server
import ipaddress
import os
import pathlib
import ssl
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.x509.oid import NameOID


# ---- minisign, as the program reads it: "Ed" keys, prehashed ("ED") signatures ----

def keygen(folder: pathlib.Path) -> str:
    """Writes folder/update.key and returns base64 of the public key file."""
    seed, key_id = os.urandom(32), os.urandom(8)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "update.key"
    path.write_bytes(key_id + seed)
    path.chmod(0o600)
    return public_key_base64(path)


def _load(key_file: pathlib.Path) -> tuple[bytes, Ed25519PrivateKey]:
    raw = key_file.read_bytes()
    return raw[:8], Ed25519PrivateKey.from_private_bytes(raw[8:40])


def public_key_base64(key_file: pathlib.Path) -> str:
    key_id, key = _load(key_file)
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    text = (f"untrusted comment: minisign public key {key_id[::-1].hex().upper()}\n"
            + base64.b64encode(b"Ed" + key_id + public).decode() + "\n")
    return base64.b64encode(text.encode()).decode()


def sign(data: bytes, key_file: pathlib.Path, version: str, platform: str) -> str:
    """The .minisig text of data, its trusted comment binding version and platform."""
    key_id, key = _load(key_file)
    sig = key.sign(hashlib.blake2b(data, digest_size=64).digest())
    comment = f"version:{version} platform:{platform}"
    global_sig = key.sign(sig + comment.encode())
    return ("untrusted comment: signature from the test's minisign key\n"
            + base64.b64encode(b"ED" + key_id + sig).decode() + "\n"
            + f"trusted comment: {comment}\n"
            + base64.b64encode(global_sig).decode() + "\n")


def manifest(version: str, platform: str, url: str, signature: str) -> bytes:
    import json
    return json.dumps({"version": version, "notes": "test release", "pub_date": "2026-12-18T00:00:00Z",
                       "platforms": {platform: {"url": url, "signature": signature}}}).encode()


# ---- https: a throw-away authority and a server certificate for a loopback address ----

class Authority:
    def __init__(self, folder: pathlib.Path):
        now = datetime.datetime.now(datetime.timezone.utc)
        self.key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Velkor test update authority")])
        self.cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                     .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(hours=1))
                     .not_valid_after(now + datetime.timedelta(days=2))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                     .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                                  content_commitment=False, key_encipherment=False,
                                                  data_encipherment=False, key_agreement=False,
                                                  encipher_only=False, decipher_only=False), critical=True)
                     .sign(self.key, hashes.SHA256()))
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)

    def der(self) -> bytes:
        return self.cert.public_bytes(serialization.Encoding.DER)

    def server_files(self, host: str) -> tuple[pathlib.Path, pathlib.Path]:
        """Certificate and key files for host (an address), signed by this authority."""
        now = datetime.datetime.now(datetime.timezone.utc)
        key = ec.generate_private_key(ec.SECP256R1())
        # The address both as an IP entry (what Windows matches) and as a name (what Wine's
        # check compares an address with).
        names = [x509.IPAddress(ipaddress.ip_address(host)), x509.DNSName(host)]
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)]))
                .issuer_name(self.cert.subject).public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(hours=1))
                .not_valid_after(now + datetime.timedelta(days=2))
                .add_extension(x509.SubjectAlternativeName(names), critical=False)
                .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                .sign(self.key, hashes.SHA256()))
        cert_file, key_file = self.folder / "server.pem", self.folder / "server.key"
        cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
        key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
        return cert_file, key_file

    def wine_root_entry(self) -> str:
        """A .reg file putting this authority into the machine's trusted roots, as Wine's
        crypt32 keeps them: one key per certificate, named by its SHA-1, whose "Blob" holds
        the serialized certificate (property 32, the encoded certificate)."""
        der = self.der()
        thumb = hashlib.sha1(der).hexdigest().upper()
        blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
        hexed = ",".join(f"{b:02x}" for b in blob)
        return ("Windows Registry Editor Version 5.00\r\n\r\n"
                f"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{thumb}]\r\n"
                f'"Blob"=hex:{hexed}\r\n')


class Server:
    """Serves fixed files over https; remembers what was asked."""

    def __init__(self, host: str, port: int, cert: pathlib.Path, key: pathlib.Path):
        self.files: dict[str, bytes] = {}
        self.requests: list[str] = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the library's name)
                service.requests.append(self.path)
                body = service.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host, port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "keygen":
        print(keygen(pathlib.Path(sys.argv[2])))
        sys.exit(0)
    print(__doc__, file=sys.stderr)
    sys.exit(64)
