#!/usr/bin/env python3
"""Decodes telemetry upload bodies of the compact event format, as an outside reference.

A body is tab-divided "KEY=value" fields. WXT3 holds comma-joined lines:
"<seconds hex>/<log class>;<sequence hex>/<module>/<group>/<string>/" and "&"-joined attributes.
ANON (or AUTH) is the Base64 of the signed authentication text: "$", "^" and the MD5 of salt and
text packed seven bits to a byte (each byte with bit 7 set), then the text in its quoted,
%-escaped string form. The signature is checked with hashlib.

    python3 wxt3_decode.py [--salt TEXT] BODY...

Prints each body as JSON (fields, lines with their attributes, the authentication text) and exits
with 1 when a line or a signature does not decode.
"""
import argparse
import base64
import hashlib
import json
import re
import sys

LINE = re.compile(r"^([0-9A-F]{8})/(.);([0-9A-F]{8})/([0-9A-Za-z]{4})/([0-9A-Za-z]{4})/([0-9A-Za-z]{4})/(.*)$")


def unpack7(packed, count):
    out, accumulator, bits = bytearray(), 0, 0
    for byte in packed:
        if not byte & 0x80:
            raise ValueError("a packed byte without bit 7")
        accumulator |= (byte & 0x7F) << bits
        bits += 7
        while bits >= 8 and len(out) < count:
            out.append(accumulator & 0xFF)
            accumulator >>= 8
            bits -= 8
    return bytes(out)


def string_form(raw):
    text = raw[1:-1] if raw.startswith(b'"') and raw.endswith(b'"') and len(raw) >= 2 else raw
    out, i = bytearray(), 0
    while i < len(text):
        if text[i:i + 1] == b"%" and i + 2 < len(text) + 1 and re.match(rb"[0-9a-fA-F]{2}", text[i + 1:i + 3]):
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(text[i])
            i += 1
    return bytes(out)


def decode_signed(encoded, salt):
    signed = base64.b64decode(encoded).rstrip(b"\0")
    if not signed.startswith(b"$^") or len(signed) < 21:
        raise ValueError("no signature in front of the authentication text")
    digest = unpack7(signed[2:21], 16)
    text = string_form(signed[21:])
    ok = hashlib.md5(salt + text).digest() == digest
    return text.decode("utf-8", "replace"), ok


def decode_line(line):
    match = LINE.match(line)
    if not match:
        raise ValueError("not a WXT3 line: %r" % line)
    seconds, log_class, sequence, module, group, string, rest = match.groups()
    attributes = {}
    for item in rest.split("&"):
        if item:
            key, _, value = item.partition("=")
            attributes[key] = value
    return {"time": int(seconds, 16), "class": log_class, "sequence": int(sequence, 16),
            "codes": [module, group, string], "attributes": attributes}


def decode_body(body, salt):
    fields = []
    for item in body.split(b"\t"):
        if item:
            key, _, value = item.partition(b"=")
            fields.append((key.decode("ascii", "replace"), value))
    result = {"fields": [key for key, _ in fields], "lines": [], "signature_ok": None}
    for key, value in fields:
        if key == "WXT3":
            result["lines"] = [decode_line(line) for line in value.decode("ascii").split(",") if line]
        elif key in ("ANON", "AUTH"):
            result["auth"], result["signature_ok"] = decode_signed(value, salt)
        else:
            result[key] = value.decode("utf-8", "replace")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--salt", default="kairo.wexo.telemetry.salt.1")
    parser.add_argument("bodies", nargs="+")
    arguments = parser.parse_args()
    failed = False
    for path in arguments.bodies:
        with open(path, "rb") as handle:
            body = handle.read()
        try:
            decoded = decode_body(body, arguments.salt.encode())
        except ValueError as error:
            print("%s: %s" % (path, error), file=sys.stderr)
            failed = True
            continue
        failed |= decoded["signature_ok"] is False
        print(json.dumps({"body": path, **decoded}, indent=1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
