#!/usr/bin/env python3
"""Mints the tokens and key sets of the agent-core token tests.

Usage:
  mint_jwt.py token SPEC_JSON    prints one token
  mint_jwt.py jwks SPEC_JSON     prints a JWKS document

A token request: {"key": PEM_PATH, "alg": "RS256", "headers": {...},
"payload": {...}, "form": "signed" | "none" | "hmac"}. "none" gives an
unsigned token with alg none; "hmac" signs HS256 with the bytes of the key
file as the secret (PyJWT refuses a PEM as an HMAC key, so hmac does it).
A JWKS request: {"keys": [{"pub": PEM_PATH, "kid": "k1", "alg": "RS256"}]};
a key without "alg" in the request has none in the document.
"""
import base64
import hashlib
import hmac
import json
import sys

import jwt
from jwt.algorithms import RSAAlgorithm


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(obj):
    return b64(json.dumps(obj, separators=(",", ":")).encode())


def token(spec):
    form = spec.get("form", "signed")
    headers = dict(spec.get("headers", {}))
    payload = spec.get("payload", {})
    if form == "none":
        headers.update({"alg": "none", "typ": "JWT"})
        return compact(headers) + "." + compact(payload) + "."
    if form == "hmac":
        headers.update({"alg": "HS256", "typ": "JWT"})
        with open(spec["key"], "rb") as f:
            secret = f.read()
        signing_input = compact(headers) + "." + compact(payload)
        mac = hmac.new(secret, signing_input.encode(), hashlib.sha256).digest()
        return signing_input + "." + b64(mac)
    with open(spec["key"], "rb") as f:
        key = f.read()
    return jwt.encode(payload, key, algorithm=spec.get("alg", "RS256"), headers=headers)


def jwks(spec):
    keys = []
    for k in spec["keys"]:
        with open(k["pub"], "rb") as f:
            jwk = json.loads(RSAAlgorithm.to_jwk(RSAAlgorithm(RSAAlgorithm.SHA256)
                                                 .prepare_key(f.read())))
        if "kid" in k:
            jwk["kid"] = k["kid"]
        if "alg" in k:
            jwk["alg"] = k["alg"]
        keys.append(jwk)
    return json.dumps({"keys": keys})


def main():
    spec = json.loads(sys.argv[2])
    print(token(spec) if sys.argv[1] == "token" else jwks(spec))


if __name__ == "__main__":
    main()
