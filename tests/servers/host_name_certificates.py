#!/usr/bin/python3
"""The table of server certificates for the TLS host-name checks.

Usage: host_name_certificates.py DIR CA_PEM CA_KEY

Writes into DIR one key and certificate per case, each issued by the CA
(a test authority the client trusts), and DIR/table.json:

  [{"name": ..., "cert": PATH, "key": PATH, "host": HOST, "accepted": BOOL}, ...]

and the same rows as DIR/table.tsv (name, cert, key, host, 1 or 0; one a line).

HOST is the name a client connects with ("localhost" or "127.0.0.1"): a
client must refuse every case whose "accepted" is false before any byte of
HTTP goes out, and connect to every other. The rules: RFC 6125 (a wildcard
only as the whole left-most label of a name with at least two more labels,
no partial wildcards), an IP address only against an IP SAN, the CN only
when the certificate holds no DNS or IP SAN.
"""

import json
import os
import random
import subprocess
import sys

# name, subject CN, subjectAltName (None: no SAN), host, accepted
CASES = [
    ("dns-star", "localhost", "DNS:*", "localhost", False),
    ("dns-star-one", "x", "DNS:*1", "127.0.0.1", False),
    ("dns-ip-wildcard", "x", "DNS:127.0.0.*", "127.0.0.1", False),
    ("cn-star-without-san", "*", None, "localhost", False),
    ("cn-host-san-other", "localhost", "DNS:other.example", "localhost", False),
    ("ip-as-dns-san", "x", "DNS:127.0.0.1", "127.0.0.1", False),
    ("ip-as-cn-without-san", "127.0.0.1", None, "127.0.0.1", False),
    ("partial-wildcard", "x", "DNS:local*", "localhost", False),
    ("cn-host-beside-ip-san", "localhost", "IP:127.0.0.2", "localhost", False),
    ("ip-san", "x", "IP:127.0.0.1", "127.0.0.1", True),
    ("dns-san", "x", "DNS:localhost", "localhost", True),
    ("cn-without-san", "localhost", None, "localhost", True),
    ("dns-san-beside-cn", "other.example", "DNS:localhost", "localhost", True),
]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    folder, ca_pem, ca_key = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(folder, exist_ok=True)
    table = []
    for name, cn, san, host, accepted in CASES:
        key = os.path.join(folder, name + ".key")
        csr = os.path.join(folder, name + ".csr")
        ext = os.path.join(folder, name + ".ext")
        pem = os.path.join(folder, name + ".pem")
        run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", key, "-subj", "/CN=" + cn, "-out", csr])
        with open(ext, "w") as f:
            if san:
                f.write("subjectAltName=%s\n" % san)
            f.write("extendedKeyUsage=serverAuth\n")
        run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
             "-set_serial", "0x%x" % random.getrandbits(63), "-days", "2", "-sha256",
             "-extfile", ext, "-out", pem])
        table.append({"name": name, "cert": pem, "key": key, "host": host,
                      "accepted": accepted})
    with open(os.path.join(folder, "table.json"), "w") as f:
        json.dump(table, f, indent=1)
    with open(os.path.join(folder, "table.tsv"), "w") as f:
        for row in table:
            f.write("%s\t%s\t%s\t%s\t%d\n" % (row["name"], row["cert"], row["key"], row["host"],
                                               row["accepted"]))


if __name__ == "__main__":
    main()
