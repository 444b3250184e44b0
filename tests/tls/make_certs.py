#!/usr/bin/python3
"""Makes the certificates the TLS tests use, into OUTDIR:

    make_certs.py OUTDIR

  ca.pem                      the test CA
  server.pem, server-key.pem  for 127.0.0.1 and localhost, from the test CA
  other-name.pem, -key.pem    for other.example only, from the test CA
  expired.pem, -key.pem       for 127.0.0.1 and localhost, from the test CA, expired
  other-ca.pem                a second CA that signed none of them
  client.pem, client-key.pem  a client certificate ("create-admin client") from the
                              test CA
  other-client.pem, -key.pem  a client certificate of the same name from the other CA
  client-encrypted-key.pem    client-key.pem's key, encrypted with the password "secret"
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def make_ca(common_name):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(name(common_name)).issuer_name(name(common_name))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def make_server(ca_key, ca_cert, common_name, alt_names, not_before, not_after):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(name(common_name)).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def make_client(ca_key, ca_cert, common_name):
    # RSA, as cloud providers issue them, and as the Windows program's TLS (Schannel
    # through Connector/C) reads them.
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = (x509.CertificateBuilder()
            .subject_name(name(common_name)).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.CLIENT_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def write(folder, file_name, data):
    with open(os.path.join(folder, file_name), "wb") as out:
        out.write(data)


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_cert = make_ca("create-admin test CA")
    other_ca_key, other_ca = make_ca("create-admin other test CA")
    write(folder, "ca.pem", pem(ca_cert))
    write(folder, "other-ca.pem", pem(other_ca))
    local = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
    servers = {
        "server": ("127.0.0.1", local, NOW - DAY, NOW + 30 * DAY),
        "other-name": ("other.example", [x509.DNSName("other.example")], NOW - DAY,
                       NOW + 30 * DAY),
        "expired": ("127.0.0.1", local, NOW - 30 * DAY, NOW - DAY),
    }
    for file_name, (common_name, alt_names, not_before, not_after) in servers.items():
        key, cert = make_server(ca_key, ca_cert, common_name, alt_names, not_before, not_after)
        write(folder, file_name + ".pem", pem(cert))
        write(folder, file_name + "-key.pem", key_pem(key))
    for file_name, (issuer_key, issuer) in {"client": (ca_key, ca_cert),
                                            "other-client": (other_ca_key, other_ca)}.items():
        key, cert = make_client(issuer_key, issuer, "create-admin client")
        write(folder, file_name + ".pem", pem(cert))
        # "BEGIN RSA PRIVATE KEY" (PKCS#1), the one form every client's TLS reads.
        write(folder, file_name + "-key.pem",
              key.private_bytes(serialization.Encoding.PEM,
                                serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.NoEncryption()))
        if file_name == "client":
            write(folder, "client-encrypted-key.pem",
                  key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.BestAvailableEncryption(b"secret")))


if __name__ == "__main__":
    main()
