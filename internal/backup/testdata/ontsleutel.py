#!/usr/bin/env python3
"""Decrypts an encrypted backup archive to standard output, written from the
archive's published layout alone: header, scrypt key, AES-GCM records."""
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt


def main():
    pad, wachtwoord = sys.argv[1], sys.argv[2].encode("utf-8")
    data = open(pad, "rb").read()
    if data[:10] != b"ORBACKUP1\n":
        sys.exit("geen archief")
    zout, begin = data[10:26], data[26:30]
    sleutel = Scrypt(salt=zout, length=32, n=32768, r=8, p=1).derive(wachtwoord)
    aead = AESGCM(sleutel)
    plek, teller, uit = 30, 0, sys.stdout.buffer
    while True:
        (lengte,) = struct.unpack(">I", data[plek:plek + 4])
        blok = data[plek + 4:plek + 4 + lengte]
        plek += 4 + lengte
        nonce = begin + struct.pack(">Q", teller)
        teller += 1
        try:
            uit.write(aead.decrypt(nonce, blok, b"\x00"))
        except Exception:
            uit.write(aead.decrypt(nonce, blok, b"\x01"))
            return


main()
