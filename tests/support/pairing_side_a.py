#!/usr/bin/python3
"""The host's side of pairing by short code, written independently of the client: SPAKE2 side A
(RFC 9382 over edwards25519) and the key derivation, confirmation and sealing that follow.

Used as a judge: reads one JSON request a line on standard input and writes one JSON answer a
line. Requests ("op" and hexadecimal members):
  side_a    secret, client_msg[, x_wide]  -> host_msg, key (x_wide: 64 bytes reduced to the scalar)
  side_b    secret, y_wide                -> client_msg
  derive    key, fingerprint, client_msg, host_msg, plaintext
            -> transcript, client_confirmation, host_confirmation, sealed
"""
import hashlib
import hmac
import json
import os
import struct
import sys

import nacl.bindings as nb

M = bytes.fromhex("d048032c6ea0b6d697ddc2e86bda85a33adac920f1bf18e1b0c6d166a5cecdaf")
N = bytes.fromhex("d3bfb518f44f3430f29d0c92af503865a1ed3281dc69b35dd868ba85f886c4ab")
L = 2**252 + 27742317777372353535851937790883648493

PAIRING_LABEL = b"quillstow-pairing-spake2-v1"
HOST_ID = b"quillstow-host"
CLIENT_ID = b"quillstow-client"


def scalar_of(wide):
    return (int.from_bytes(wide, "little") % L).to_bytes(32, "little")


def password_scalar(secret):
    return scalar_of(hashlib.sha512(secret).digest())


def le_item(b):
    return struct.pack("<Q", len(b)) + b


def be_item(b):
    return struct.pack(">Q", len(b)) + b


def spake2_key(own_scalar, w, peer_point, peer_blind, point_a, point_b):
    k = nb.crypto_scalarmult_ed25519_noclamp(own_scalar, nb.crypto_core_ed25519_sub(
        peer_point, nb.crypto_scalarmult_ed25519_noclamp(w, peer_blind)))
    for _ in range(3):
        k = nb.crypto_core_ed25519_add(k, k)
    w_be = w[::-1]
    tt = le_item(HOST_ID) + le_item(CLIENT_ID) + le_item(point_a) + le_item(point_b) + le_item(k) + le_item(w_be)
    return hashlib.sha256(tt).digest()


def side_a(secret, client_msg, x_wide=None):
    if len(client_msg) != 33 or client_msg[:1] != b"B" or not nb.crypto_core_ed25519_is_valid_point(client_msg[1:]):
        raise ValueError("bad client message")
    w = password_scalar(secret)
    x = scalar_of(x_wide if x_wide is not None else os.urandom(64))
    t = nb.crypto_core_ed25519_add(nb.crypto_scalarmult_ed25519_base_noclamp(x), nb.crypto_scalarmult_ed25519_noclamp(w, M))
    key = spake2_key(x, w, client_msg[1:], N, t, client_msg[1:])
    return b"A" + t, key


def side_b_message(secret, y_wide):
    w = password_scalar(secret)
    y = scalar_of(y_wide)
    s = nb.crypto_core_ed25519_add(nb.crypto_scalarmult_ed25519_base_noclamp(y), nb.crypto_scalarmult_ed25519_noclamp(w, N))
    return b"B" + s


def transcript(fingerprint, client_msg, host_msg):
    return be_item(PAIRING_LABEL) + be_item(fingerprint.hex().encode()) + be_item(client_msg) + be_item(host_msg)


def derive(key, label, tt):
    return hmac.new(key, PAIRING_LABEL + label + tt, hashlib.sha256).digest()


def seal_reply(key, fingerprint, client_msg, host_msg, plaintext):
    tt = transcript(fingerprint, client_msg, host_msg)
    seal_key = derive(key, b"pairing-seal-key", tt)
    nonce = derive(key, b"seal-nonce", tt)[:24]
    return {
        "transcript": tt.hex(),
        "client_confirmation": derive(key, b"client-to-host-confirm", tt).hex(),
        "host_confirmation": derive(key, b"host-to-client-confirm", tt).hex(),
        "sealed": nb.crypto_aead_xchacha20poly1305_ietf_encrypt(plaintext, tt, nonce, seal_key).hex(),
    }


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        r = json.loads(line)
        h = {k: bytes.fromhex(v) for k, v in r.items() if k != "op"}
        if r["op"] == "side_a":
            msg, key = side_a(h["secret"], h["client_msg"], h.get("x_wide"))
            out = {"host_msg": msg.hex(), "key": key.hex()}
        elif r["op"] == "side_b":
            out = {"client_msg": side_b_message(h["secret"], h["y_wide"]).hex()}
        else:
            out = seal_reply(h["key"], h["fingerprint"], h["client_msg"], h["host_msg"], h["plaintext"])
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
