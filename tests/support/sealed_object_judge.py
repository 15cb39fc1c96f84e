#!/usr/bin/env python3
"""An independent sealer and opener of sealed objects, written from the format alone with
PyNaCl's XChaCha20-Poly1305 (IETF), for the tests to judge the C++ streams by.

  sealed_object_judge.py seal KEYHEX CHUNK IN OUT   seal the bytes of IN into OUT
  sealed_object_judge.py open KEYHEX CHUNK IN OUT   open the sealed object IN into OUT
  sealed_object_judge.py unwrap KEKHEX IN OUT       open a 72-byte wrapped key

A sealed object is a 19-byte random prefix followed by chunks of CHUNK plaintext bytes, each
with its 16-byte tag; the last chunk may be shorter (empty only for an empty plaintext). The
nonce of chunk i is prefix || i as 4 bytes big-endian || 1 for the last chunk, else 0.
Exit status 0 on success, 1 when authentication or framing fails.
"""
import os
import struct
import sys

from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt,
                           crypto_aead_xchacha20poly1305_ietf_encrypt)
from nacl.exceptions import CryptoError

PREFIX = 19
TAG = 16


def nonce(prefix, index, last):
    return prefix + struct.pack(">I", index) + (b"\x01" if last else b"\x00")


def seal(key, chunk, plain):
    prefix = os.urandom(PREFIX)
    pieces = [plain[i:i + chunk] for i in range(0, len(plain), chunk)] or [b""]
    out = [prefix]
    for i, piece in enumerate(pieces):
        out.append(crypto_aead_xchacha20poly1305_ietf_encrypt(piece, None, nonce(prefix, i, i == len(pieces) - 1), key))
    return b"".join(out)


def open_sealed(key, chunk, sealed):
    if len(sealed) < PREFIX + TAG:
        raise CryptoError("too short")
    prefix, body = sealed[:PREFIX], sealed[PREFIX:]
    step = chunk + TAG
    # Every chunk but the last is exactly `step` bytes; the last holds 16 to `step` bytes.
    count = max(1, (len(body) + step - 1) // step)
    out = []
    for i in range(count):
        piece = body[i * step:(i + 1) * step]
        if len(piece) < TAG:
            raise CryptoError("last chunk shorter than a tag")
        out.append(crypto_aead_xchacha20poly1305_ietf_decrypt(piece, None, nonce(prefix, i, i == count - 1), key))
    return b"".join(out)


def main(argv):
    mode = argv[1]
    key = bytes.fromhex(argv[2])
    try:
        if mode == "unwrap":
            wrapped = open(argv[3], "rb").read()
            result = crypto_aead_xchacha20poly1305_ietf_decrypt(wrapped[24:], None, wrapped[:24], key)
            out_path = argv[4]
        else:
            chunk = int(argv[3])
            data = open(argv[4], "rb").read()
            result = seal(key, chunk, data) if mode == "seal" else open_sealed(key, chunk, data)
            out_path = argv[5]
    except CryptoError:
        return 1
    with open(out_path, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
