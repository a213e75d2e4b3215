#!/usr/bin/env python3
"""Opens a sealed secrets file of an export and prints its JSON, written from
the file's published layout alone: base64 of salt, nonce, AES-GCM ciphertext
with tag; PBKDF2-HMAC-SHA256 key, the salt as associated data."""
import base64
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    pad, wachtwoord = sys.argv[1], sys.argv[2].encode("utf-8")
    data = base64.b64decode(open(pad, "rb").read(), validate=False)
    zout, nonce, rest = data[:16], data[16:28], data[28:]
    sleutel = hashlib.pbkdf2_hmac("sha256", wachtwoord, zout, 120000, 32)
    sys.stdout.buffer.write(AESGCM(sleutel).decrypt(nonce, rest, zout))


main()
