"""Self-tests of the local service's upload endpoint (POST /api/submit) and its "wav" fault.

Run from the repository root:
    python3 -m unittest discover -s tools/local-service -p 'test_*.py'
"""

import array
import hashlib
import json
import math
import os
import struct
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_yelt_service import ServiceTestCase, call  # noqa: E402
from yelt_local import audio, wire  # noqa: E402

BOUNDARY = "1f3a9c0d2e4b5a69"
TOKEN = "t" * 43


def sine(frequency, seconds, amplitude=0.5, rate=44100):
    return array.array("h", (round(amplitude * 32767 * math.sin(2 * math.pi * frequency * n / rate))
                             for n in range(int(seconds * rate))))


def juce_wav(samples):
    """The layout of JUCE's WAV writer: a JUNK chunk reserving room before fmt and data."""
    return audio.riff(audio.chunk(b"JUNK", bytes(28)), audio.fmt_chunk(),
                      audio.chunk(b"data", audio.pcm16_bytes(samples)))


def metadata(**changes):
    fields = {"key": "0", "voice": "Neutral", "db": "-50", "username": "alice",
              "access_token": TOKEN, "plugin_version": "1.2.8", "os": "Linux",
              "daw": "Ardour(VST3)", "timing": 0.0}
    fields.update(changes)
    return json.dumps(fields, indent=2, ensure_ascii=False).encode("utf-8")


def form(wav, meta, boundary=BOUNDARY, wav_type="application/x-octet-stream",
         meta_type="text/plain", wav_name="toprocess", filename=""):
    """The body the client's framework builds for two uploads."""
    def part(name, content_type, data):
        return (f'\r\nContent-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
                f"Content-Type: {content_type}\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                ).encode() + data + f"\r\n--{boundary}".encode()
    return (f"--{boundary}".encode() + part(wav_name, wav_type, wav)
            + part("metadata", meta_type, meta) + b"--\r\n")


def goertzel(samples, frequency, rate=44100):
    w = 2 * math.pi * frequency / rate
    coefficient = 2 * math.cos(w)
    s1 = s2 = 0.0
    for value in samples:
        s1, s2 = value + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def wav_fields(data):
    """(fmt fields, [(chunk id, claimed size[, "past the end"])]) of a crafted reply, read without
    trusting it."""
    chunks, fmt, position = [], None, 12
    while position + 8 <= len(data):
        chunk_id, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        chunks.append((chunk_id, size) if position + 8 + size <= len(data) else (chunk_id, size, "past the end"))
        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, position + 8)
        position += 8 + size + (size & 1)
    return fmt, chunks


class SubmitTests(ServiceTestCase):

    def setUp(self):
        super().setUp()
        self.add_user("alice", credits=100)
        status, _ = self.control("POST", "/users", {"username": "bob", "email": "bob@example.test",
                                                    "password": "secret-pass", "credits": 100,
                                                    "token": TOKEN})
        self.assertEqual(200, status)

    def post(self, body, content_type=f"multipart/form-data; boundary={BOUNDARY}"):
        return call(self.port, "POST", "/api/submit", body, content_type, timeout=30)

    def credits(self, name):
        return self.control("GET", f"/users/{name}")[1]["credits"]

    def test_converts_charges_and_records_the_upload(self):
        take = sine(220, 1.5)
        upload = juce_wav(take)
        status, headers, reply = self.post(form(upload, metadata(username="bob", key="7",
                                                                 voice="My Voice", timing="12.5")))
        self.assertEqual(200, status, reply)
        self.assertEqual("application/octet-stream", headers["Content-Type"])
        self.assertEqual(hashlib.sha256(upload).hexdigest(), headers["X-Yelt-Service-Input-Sha256"])
        self.assertTrue(headers["X-Yelt-Service-Request-Id"])
        self.assertGreaterEqual(float(headers["X-Yelt-Service-Conversion-Ms"]), 0.0)

        converted = audio.read_upload_wav(reply)
        self.assertEqual(len(take), len(converted))
        shifted = [value / 32768 for value in converted[4096:-4096]]
        self.assertGreater(10 * math.log10(goertzel(shifted, 329.63) / goertzel(shifted, 220)), 30)

        self.assertEqual(100 - math.ceil(1.5 * 2), self.credits("bob"))  # My Voice: 2 per second
        self.assertEqual(100, self.credits("alice"))
        self.assertEqual(upload, call(self.port, "GET", "/_control/last-upload.wav")[2])
        self.assertEqual(reply, call(self.port, "GET", "/_control/last-reply.wav")[2])

        entry = self.log_entries()[-1]
        self.assertEqual("string", entry["summary"]["timing_kind"])
        self.assertEqual("converted", entry["summary"]["outcome"])
        self.assertEqual(hashlib.sha256(upload).hexdigest(), entry["summary"]["parts"][0]["sha256"])
        self.assertEqual("7", entry["summary"]["json"]["key"])

    def test_key_zero_with_an_identity_voice_is_bit_exact_and_unconverted_replies_echo(self):
        take = sine(440, 0.5, amplitude=0.9)
        upload = juce_wav(take)
        status, _, reply = self.post(form(upload, metadata(username="bob")))
        self.assertEqual(200, status, reply)
        self.assertEqual(take, audio.read_upload_wav(reply))
        self.assertEqual("number", self.log_entries()[-1]["summary"]["timing_kind"])

        self.control("POST", "/settings", {"reply_unconverted": True})
        status, _, reply = self.post(form(upload, metadata(username="bob", key="-12")))
        self.assertEqual((200, upload), (status, reply))

    def test_wire_format_drift_is_refused_with_a_reason(self):
        take = sine(220, 0.1)
        good = juce_wav(take)
        mono8 = audio.riff(audio.fmt_chunk(bits=8), audio.chunk(b"data", bytes(100)))
        cases = [
            ("not multipart", form(good, metadata()), "application/x-www-form-urlencoded"),
            ("upper-case boundary", form(good, metadata(), boundary="ABC"),
             "multipart/form-data; boundary=ABC"),
            ("17-digit boundary", form(good, metadata(), boundary="1" * 17),
             "multipart/form-data; boundary=" + "1" * 17),
            ("no closing dashes", form(good, metadata())[:-4] + b"\r\n", None),
            ("boundary mismatch", form(good, metadata(), boundary="abc"), None),
            ("real octet-stream type", form(good, metadata(), wav_type="application/octet-stream"), None),
            ("a file name", form(good, metadata(), filename="take.wav"), None),
            ("parts swapped", form(good, metadata(), wav_name="metadata"), None),
            ("metadata as JSON type", form(good, metadata(), meta_type="application/json"), None),
            ("three parts", form(good, metadata())[:-4] + b"\r\nContent-Disposition: x\r\n\r\n\r\n--"
             + BOUNDARY.encode() + b"--\r\n", None),
            ("8-bit take", form(mono8, metadata()), None),
            ("48 kHz take", form(audio.riff(audio.fmt_chunk(rate=48000),
                                            audio.chunk(b"data", bytes(100))), metadata()), None),
            ("stereo take", form(audio.riff(audio.fmt_chunk(channels=2),
                                            audio.chunk(b"data", bytes(100))), metadata()), None),
            ("RIFF size off", form(good[:4] + struct.pack("<I", len(good)) + good[8:], metadata()), None),
            ("chunk past the end", form(audio.riff(audio.fmt_chunk(), audio.chunk(
                b"data", bytes(100), claimed_size=200)), metadata()), None),
            ("foreign chunk", form(audio.riff(audio.chunk(b"LIST", b"INFO"), audio.fmt_chunk(),
                                              audio.chunk(b"data", bytes(100))), metadata()), None),
            ("data before fmt", form(audio.riff(audio.chunk(b"data", bytes(100)),
                                                audio.fmt_chunk()), metadata()), None),
            ("no frames", form(juce_wav(array.array("h")), metadata()), None),
            ("too many frames", form(juce_wav(array.array("h", bytes(2 * (audio.MAX_FRAMES + 1)))),
                                     metadata()), None),
            ("keys out of order", form(good, json.dumps({"voice": "Neutral", "key": "0"}).encode()), None),
            ("metadata not JSON", form(good, b"key=0"), None),
            ("key as a number", form(good, metadata(key=3)), None),
            ("key with a plus", form(good, metadata(key="+3")), None),
            ("key out of range", form(good, metadata(key="13")), None),
            ("db as a number", form(good, metadata(db=-50)), None),
            ("timing as text", form(good, metadata(timing="soon")), None),
            ("timing too large", form(good, metadata(timing=50.5)), None),
            ("timing as a boolean", form(good, metadata(timing=True)), None),
        ]
        for name, body, content_type in cases:
            with self.subTest(name):
                status, _, reply = (self.post(body, content_type) if content_type else self.post(body))
                self.assertEqual(400, status, reply)
                message = json.loads(reply)
                self.assertEqual("error", message["status"])
                self.assertTrue(message["message"])
        self.assertEqual(100, self.credits("bob"))

    def test_refusals_come_in_order_and_cost_nothing(self):
        upload = juce_wav(sine(220, 2.0))
        cases = [
            ("unknown token and voice", metadata(access_token="x" * 43, voice="Nobody"), 401,
             "Invalid session. Please log in again."),
            ("token of another user", metadata(username="alice"), 401,
             "Invalid session. Please log in again."),
            ("unknown voice and too dear", metadata(username="bob", voice="Nobody"), 400,
             "Unknown voice: Nobody"),
        ]
        self.control("POST", "/users/bob", {"credits": 5})  # Bright costs 3 x 2 s = 6
        cases.append(("too dear", metadata(username="bob", voice="Bright"), 402, "Not enough credits."))
        for name, meta, status, message in cases:
            with self.subTest(name):
                got_status, _, reply = self.post(form(upload, meta))
                self.assertEqual((status, message), (got_status, json.loads(reply)["message"]))
        self.assertEqual(5, self.credits("bob"))

        self.control("POST", "/users/bob", {"credits": 6})
        self.assertEqual(200, self.post(form(upload, metadata(username="bob", voice="Bright")))[0])
        self.assertEqual(0, self.credits("bob"))

    def test_concurrent_charges_and_purchases_keep_every_credit(self):
        # Uploads charge and payments credit one balance from request threads of their own; a
        # purchase landing between an upload's read and write of the balance must not be lost.
        # The requests go straight to the service's dispatch, so the threads meet in the
        # handlers rather than in the sockets, and a short switch interval interleaves them.
        rounds, threads_per_kind, pack = 300, 4, 500
        self.control("POST", "/users/bob", {"credits": 1000})
        upload = form(juce_wav(sine(220, 0.01)), metadata(username="bob"))  # 1 credit
        content_type = [("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")]
        failures = []

        def serve(path, body, headers=()):
            request = wire.Request("POST", path, path, "", list(headers), body)
            reply = self.service.dispatch(request)
            if reply.status != 200:
                failures.append((path, reply.status, reply.body[:200]))

        def charge():
            for _ in range(rounds):
                serve("/api/submit", upload, content_type)

        def purchase():
            for _ in range(rounds):
                session = self.service.accounts.create_pay_session("bob")
                serve("/pay", urllib.parse.urlencode({"s": session, "pack": str(pack)}).encode())

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        try:
            threads = [threading.Thread(target=work)
                       for work in (charge, purchase) for _ in range(threads_per_kind)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            sys.setswitchinterval(interval)
        self.assertEqual([], failures)
        total = rounds * threads_per_kind
        self.assertEqual(1000 - total + total * pack, self.credits("bob"))

    def test_wav_fault_crafts_each_variant_after_a_normal_charge(self):
        take = sine(220, 0.2)
        data_bytes = 2 * len(take)
        checks = {
            "truncated_data": lambda fmt, chunks, body: chunks[-1] == (b"data", 2 * data_bytes, "past the end"),
            "huge_header": lambda fmt, chunks, body: chunks[-1] == (b"data", (2 ** 31 - 1) * 2, "past the end"),
            "zero_samples": lambda fmt, chunks, body: chunks[-1] == (b"data", 0),
            "stereo": lambda fmt, chunks, body: fmt[1] == 2 and chunks[-1][1] == 2 * data_bytes,
            "rate_48000": lambda fmt, chunks, body: fmt[2] == 48000,
            "float32": lambda fmt, chunks, body: (fmt[0], fmt[5]) == (3, 32),
            "nan_float": lambda fmt, chunks, body: any(math.isnan(v) for v in struct.unpack_from(
                f"<{len(take)}f", body, len(body) - 4 * len(take))),
            "garbage": lambda fmt, chunks, body: body[:4] != b"RIFF",
            "bext_4gb": lambda fmt, chunks, body: chunks[-1] == (b"bext", 0xFFFFFFF0, "past the end"),
            "list_adtl_past_end": lambda fmt, chunks, body: chunks[-1][0] == b"LIST"
            and chunks[-1][2:] == ("past the end",),
        }
        self.assertEqual(set(audio.WAV_VARIANTS), set(checks))
        for variant, check in checks.items():
            with self.subTest(variant):
                self.add_fault({"kind": "wav", "variant": variant},
                               match={"path": "/api/submit"})
                before = self.credits("bob")
                status, headers, body = self.post(form(juce_wav(take), metadata(username="bob")))
                self.assertEqual((200, "application/octet-stream"), (status, headers["Content-Type"]))
                self.assertTrue(check(*wav_fields(body), body))
                self.assertEqual(before - 1, self.credits("bob"))

        self.add_fault({"kind": "wav", "variant": "huge_header", "channels": 65535})
        _, _, body = self.post(form(juce_wav(take), metadata(username="bob")))
        self.assertEqual(65535, wav_fields(body)[0][1])

        for action in ({"kind": "wav"}, {"kind": "wav", "variant": "loud"},
                       {"kind": "wav", "variant": "stereo", "channels": -1}):
            with self.subTest(action=action):
                self.assertEqual(400, self.control("POST", "/fault", {"action": action})[0])


if __name__ == "__main__":
    unittest.main()
