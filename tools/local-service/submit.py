"""The upload endpoint of the local service: POST <api>/submit, the crafted result files of the
"wav" fault, and the control paths that hand back the last upload and the last reply.

The plug-in posts a take as a multipart form (a WAV part and a JSON metadata part). The endpoint
validates the request strictly, so that any drift in the client's wire format shows up as a 400
with a message saying what is wrong, charges the account, and answers with the take converted:
pitch-shifted by the "key" semitones, coloured by the voice's timbre, at exactly the input's
length, as a mono 16-bit 44100 Hz WAV.

This module does not import yelt_service (run as a script, that file is "__main__", and a second
import would make a second copy of its classes); the service hands itself over instead.
"""

from __future__ import annotations

import array
import hashlib
import json
import math
import random
import re
import struct
import sys
import threading
import time

SAMPLE_RATE = 44100
MAX_FRAMES = int(SAMPLE_RATE * 90.1)
WINDOW = 2048

BOUNDARY = re.compile(r"[0-9a-f]{1,16}")
KEY = re.compile(r"-?[0-9]+")
METADATA_KEYS = ("key", "voice", "db", "username", "access_token", "plugin_version", "os",
                 "daw", "timing")

INVALID_SESSION = "Invalid session. Please log in again."
NOT_ENOUGH_CREDITS = "Not enough credits."

WAV_VARIANTS = ("truncated_data", "huge_header", "zero_samples", "stereo", "rate_48000",
                "float32", "garbage", "bext_4gb", "list_adtl_past_end", "nan_float")


class Invalid(Exception):
    """A request the endpoint refuses; becomes a JSON error reply with this status."""

    def __init__(self, message: str, status: int = 400):
        super().__init__(message)
        self.status = status
        self.message = message


# --------------------------------------------------------------------------------------------
# Multipart form
# --------------------------------------------------------------------------------------------

def boundary_of(content_type) -> str:
    if content_type is None:
        raise Invalid("Content-Type is missing.")
    prefix = "multipart/form-data; boundary="
    if not content_type.startswith(prefix):
        raise Invalid(f"Content-Type must be {prefix}<hex>, not {content_type!r}.")
    boundary = content_type[len(prefix):]
    if not BOUNDARY.fullmatch(boundary):
        raise Invalid("The boundary must be 1 to 16 lower-case hexadecimal digits.")
    return boundary


def split_parts(body: bytes, boundary: str) -> list:
    """The parts of the form, each as (header lines, data). The layout is exactly the client's:
    "--B", then per part CRLF, headers, CRLF CRLF, data, CRLF "--B", then "--" CRLF."""
    delimiter = b"\r\n--" + boundary.encode("ascii")
    opening = b"--" + boundary.encode("ascii")
    if not body.startswith(opening + b"\r\n"):
        raise Invalid("The body must start with --boundary and a line break.")
    parts, position = [], len(opening)
    while True:
        if body[position:] == b"--\r\n":
            return parts
        if body[position:position + 2] != b"\r\n":
            raise Invalid("A boundary must be followed by a line break or by the closing --.")
        head_end = body.find(b"\r\n\r\n", position + 2)
        if head_end < 0:
            raise Invalid("A part has no end of headers.")
        headers = body[position + 2:head_end].decode("latin-1").split("\r\n")
        data_start = head_end + 4
        data_end = body.find(delimiter, data_start)
        if data_end < 0:
            raise Invalid("A part is not closed by the boundary.")
        parts.append((headers, body[data_start:data_end]))
        position = data_end + len(delimiter)
        if len(parts) > 2:
            raise Invalid("The form must have exactly two parts.")


def check_part_headers(headers: list, name: str, content_type: str):
    expected = [f'Content-Disposition: form-data; name="{name}"; filename=""',
                f"Content-Type: {content_type}",
                "Content-Transfer-Encoding: binary"]
    if headers != expected:
        raise Invalid(f"Part {name!r} must have exactly the headers {expected}, not {headers}.")


# --------------------------------------------------------------------------------------------
# WAV files
# --------------------------------------------------------------------------------------------

def read_upload_wav(data: bytes) -> array.array:
    """The samples of the uploaded take: RIFF/WAVE, PCM, mono, 16 bit, 44100 Hz, with every chunk
    inside the part (JUNK chunks are skipped, nothing else is allowed)."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Invalid("toprocess is not a RIFF/WAVE file.")
    if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
        raise Invalid("The RIFF size does not match the part's length.")
    fmt, samples, position = None, None, 12
    while position < len(data):
        if position + 8 > len(data):
            raise Invalid("A chunk header is cut short.")
        chunk_id, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        start, end = position + 8, position + 8 + size
        if end > len(data):
            raise Invalid(f"Chunk {chunk_id!r} runs past the end of the file.")
        if chunk_id == b"fmt ":
            fmt = check_format(data[start:end])
        elif chunk_id == b"data":
            if fmt is None:
                raise Invalid("The data chunk comes before the fmt chunk.")
            if size % 2:
                raise Invalid("The data chunk holds a partial sample.")
            samples = array.array("h")
            samples.frombytes(data[start:end])
            if sys.byteorder != "little":
                samples.byteswap()
        elif chunk_id != b"JUNK":
            raise Invalid(f"Unexpected chunk {chunk_id!r} in the WAV part.")
        position = end + (size & 1)
    if samples is None:
        raise Invalid("The WAV part has no data chunk.")
    if not 1 <= len(samples) <= MAX_FRAMES:
        raise Invalid(f"The take must have 1 to {MAX_FRAMES} frames, not {len(samples)}.")
    return samples


def check_format(chunk: bytes):
    if len(chunk) < 16:
        raise Invalid("The fmt chunk is too short.")
    tag, channels, rate, byte_rate, block_align, bits = struct.unpack_from("<HHIIHH", chunk)
    if (tag, channels, rate, bits) != (1, 1, SAMPLE_RATE, 16):
        raise Invalid(f"The WAV part must be PCM, mono, {SAMPLE_RATE} Hz, 16 bit; it is format "
                      f"{tag}, {channels} channels, {rate} Hz, {bits} bit.")
    if (byte_rate, block_align) != (SAMPLE_RATE * 2, 2):
        raise Invalid("The fmt chunk's byte rate or block alignment is inconsistent.")
    return True


def chunk(chunk_id: bytes, payload: bytes, claimed_size=None) -> bytes:
    size = len(payload) if claimed_size is None else claimed_size
    return chunk_id + struct.pack("<I", size) + payload + (b"\x00" if len(payload) % 2 else b"")


def fmt_chunk(channels=1, rate=SAMPLE_RATE, bits=16, tag=1) -> bytes:
    # A crafted header may claim more channels than the fields can count; they wrap as a
    # careless writer's would.
    block_align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate,
                                      (rate * block_align) & 0xFFFFFFFF, block_align & 0xFFFF, bits))


def riff(*chunks: bytes) -> bytes:
    payload = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(payload)) + payload


def pcm16_bytes(samples) -> bytes:
    values = array.array("h", samples)
    if sys.byteorder != "little":
        values.byteswap()
    return values.tobytes()


def write_wav(samples) -> bytes:
    """Mono 16-bit 44100 Hz WAV of whole-number samples."""
    return riff(fmt_chunk(), chunk(b"data", pcm16_bytes(samples)))


# --------------------------------------------------------------------------------------------
# Metadata
# --------------------------------------------------------------------------------------------

def read_metadata(data: bytes) -> tuple[dict, str]:
    """The metadata object and how "timing" came: "number" or "string" (a restored state)."""
    try:
        metadata = json.loads(data.decode("utf-8"), object_pairs_hook=keep_order)
    except (UnicodeDecodeError, ValueError):
        raise Invalid("The metadata part is not UTF-8 JSON.") from None
    if not isinstance(metadata, list):
        raise Invalid("The metadata must be a JSON object.")
    keys = tuple(key for key, _ in metadata)
    if keys != METADATA_KEYS:
        raise Invalid(f"The metadata keys must be {list(METADATA_KEYS)} in this order, not {list(keys)}.")
    fields = dict(metadata)
    for key in METADATA_KEYS[:-1]:
        if not isinstance(fields[key], str):
            raise Invalid(f"Metadata {key!r} must be a string.")
    if not KEY.fullmatch(fields["key"]) or not -12 <= int(fields["key"]) <= 12:
        raise Invalid("Metadata 'key' must be a whole number from -12 to 12, as a string.")
    if fields["db"] != "-50":
        raise Invalid("Metadata 'db' must be the string \"-50\".")
    return fields, timing_kind(fields["timing"])


def keep_order(pairs):
    return list(pairs)


def timing_kind(timing) -> str:
    if isinstance(timing, bool):
        raise Invalid("Metadata 'timing' must be a number or a string holding one.")
    if isinstance(timing, (int, float)):
        kind, value = "number", float(timing)
    elif isinstance(timing, str):
        try:
            kind, value = "string", float(timing)
        except ValueError:
            raise Invalid("Metadata 'timing' must be a number or a string holding one.") from None
    else:
        raise Invalid("Metadata 'timing' must be a number or a string holding one.")
    if not (math.isfinite(value) and 0 <= value <= 50):
        raise Invalid("Metadata 'timing' must be from 0 to 50.")
    return kind


# --------------------------------------------------------------------------------------------
# The conversion
# --------------------------------------------------------------------------------------------

def pitch_shift(x: list, semitones: int) -> list:
    """Two-tap delay-line pitch shifter. Each tap reads the input a varying delay away, the delay
    sweeping through one window per period; the taps are half a period apart and cross-faded with
    sin^2 weights (which sum to 1), so each tap is silent when its delay jumps. The W/2 look-ahead
    keeps the output aligned with the input, and the output has exactly the input's length."""
    count = len(x)
    if semitones == 0 or count == 0:
        return list(x)
    ratio = 2.0 ** (semitones / 12.0)
    step = (1.0 - ratio) / WINDOW
    half = WINDOW / 2
    sin, pi, floor = math.sin, math.pi, math.floor
    out = [0.0] * count
    phase = 0.0

    def tap(position):
        whole = floor(position)
        if whole < 0 or whole >= count:
            return 0.0
        below = x[whole]
        above = x[whole + 1] if whole + 1 < count else 0.0
        return below + (above - below) * (position - whole)

    for n in range(count):
        other = phase + 0.5
        if other >= 1.0:
            other -= 1.0
        weight = sin(pi * phase)
        weight *= weight
        out[n] = (weight * tap(n + half - phase * WINDOW)
                  + (1.0 - weight) * tap(n + half - other * WINDOW))
        phase += step
        phase -= floor(phase)
    return out


def apply_timbre(x: list, timbre: str) -> list:
    if timbre == "pre-emphasis":
        previous, out = 0.0, []
        for value in x:
            out.append(value - 0.7 * previous)
            previous = value
        return out
    if timbre == "low-pass":
        state, out = 0.0, []
        for value in x:
            state += 0.3 * (value - state)
            out.append(state)
        return out
    return x


def convert(samples: array.array, semitones: int, timbre: str, gain_db: float) -> array.array:
    if semitones == 0 and timbre == "identity" and gain_db == 0:
        return array.array("h", samples)  # bit-exact: nothing to change
    x = [value / 32768.0 for value in samples]
    x = apply_timbre(pitch_shift(x, semitones), timbre)
    gain = 10.0 ** (gain_db / 20.0)
    return array.array("h", (max(-32768, min(32767, round(value * gain * 32768.0))) for value in x))


# --------------------------------------------------------------------------------------------
# Crafted result files for the client's error paths
# --------------------------------------------------------------------------------------------

def samples_of(reply_body: bytes) -> array.array:
    """The samples of a reply this module wrote (fmt then data, no other chunks)."""
    try:
        return read_upload_wav(reply_body)
    except Invalid:
        return array.array("h", (int(8000 * math.sin(2 * math.pi * 440 * n / SAMPLE_RATE))
                                 for n in range(SAMPLE_RATE // 2)))


def crafted_wav(variant: str, samples: array.array, channels_claim: int = 0) -> bytes:
    pcm = pcm16_bytes(samples)
    floats = [value / 32768.0 for value in samples]
    if variant == "truncated_data":
        return riff(fmt_chunk(), chunk(b"data", pcm, claimed_size=2 * len(pcm)))
    if variant == "huge_header":
        if channels_claim:
            return riff(fmt_chunk(channels=channels_claim), chunk(b"data", pcm))
        return riff(fmt_chunk(), chunk(b"data", pcm, claimed_size=(2 ** 31 - 1) * 2))
    if variant == "zero_samples":
        return riff(fmt_chunk(), chunk(b"data", b""))
    if variant == "stereo":
        frames = array.array("h")
        for value in samples:
            frames.extend((value, max(-32768, min(32767, -value))))
        return riff(fmt_chunk(channels=2), chunk(b"data", pcm16_bytes(frames)))
    if variant == "rate_48000":
        return riff(fmt_chunk(rate=48000), chunk(b"data", pcm))
    if variant == "float32":
        return riff(fmt_chunk(bits=32, tag=3), chunk(b"data", struct.pack(f"<{len(floats)}f", *floats)))
    if variant == "nan_float":
        floats[len(floats) // 2] = math.nan
        return riff(fmt_chunk(bits=32, tag=3), chunk(b"data", struct.pack(f"<{len(floats)}f", *floats)))
    if variant == "garbage":
        return random.Random(len(pcm)).randbytes(max(64, len(pcm)))
    if variant == "bext_4gb":
        # A broadcast-extension chunk that claims about 4 GB after a complete take.
        return riff(fmt_chunk(), chunk(b"data", pcm), chunk(b"bext", bytes(602), claimed_size=0xFFFFFFF0))
    if variant == "list_adtl_past_end":
        label = b"labl" + struct.pack("<I", 8) + struct.pack("<I", 1) + b"cue\x00"
        return riff(fmt_chunk(), chunk(b"data", pcm),
                    chunk(b"LIST", b"adtl" + label, claimed_size=4 + len(label) + 4096))
    raise ValueError(variant)


# --------------------------------------------------------------------------------------------
# The endpoint
# --------------------------------------------------------------------------------------------

class SubmitApi:
    """POST <api>/submit and its control paths. `service` is the running YeltService and `ys` the
    module that defines it (for its reply and error types)."""

    def __init__(self, service, ys):
        self._service = service
        self._ys = ys
        # Guards the last upload, the last reply and the request counter; balances are the
        # account store's.
        self._lock = threading.Lock()
        self._last_upload = None
        self._last_reply = None
        self._next_request_id = 1

    def routes(self) -> dict:
        return {"/submit": self.submit}

    def control_routes(self) -> dict:
        return {"/last-upload.wav": {"GET": self.last_upload},
                "/last-reply.wav": {"GET": self.last_reply}}

    def reset(self):
        with self._lock:
            self._last_upload = self._last_reply = None

    # -- POST /submit ------------------------------------------------------------------------

    def submit(self, request):
        try:
            return self._submit(request)
        except Invalid as refusal:
            request.summary.setdefault("outcome", "refused")
            raise self._ys.HttpError(refusal.status, refusal.message) from None

    def _submit(self, request):
        summary = request.summary
        boundary = boundary_of(request.header("Content-Type"))
        parts = split_parts(request.body, boundary)
        if len(parts) != 2:
            raise Invalid("The form must have exactly two parts.")
        summary["parts"] = [{"headers": headers, "size": len(data),
                             "sha256": hashlib.sha256(data).hexdigest()}
                            for headers, data in parts]
        summary["parts"][1]["text"] = parts[1][1].decode("utf-8", "replace")
        (wav_headers, wav), (metadata_headers, metadata_bytes) = parts
        check_part_headers(wav_headers, "toprocess", "application/x-octet-stream")
        check_part_headers(metadata_headers, "metadata", "text/plain")
        samples = read_upload_wav(wav)
        metadata, timing = read_metadata(metadata_bytes)
        summary.update(json=metadata, timing_kind=timing, frames=len(samples))
        with self._lock:
            self._last_upload = bytes(wav)

        user = self._service.accounts.session_user(metadata["username"], metadata["access_token"])
        if user is None:
            summary["outcome"] = "invalid session"
            raise Invalid(INVALID_SESSION, 401)
        summary["user"] = user.username
        voice = next((v for v in self._ys.VOICES if v.name == metadata["voice"]), None)
        if voice is None:
            raise Invalid(f"Unknown voice: {metadata['voice']}")
        cost = math.ceil(len(samples) * voice.credits_per_second / SAMPLE_RATE)
        if not self._service.accounts.charge(user.username, cost):
            summary["outcome"] = "not enough credits"
            raise Invalid(NOT_ENOUGH_CREDITS, 402)

        settings = self._service.settings
        started = time.monotonic()
        if settings.reply_unconverted:
            body = bytes(wav)
        else:
            body = write_wav(convert(samples, int(metadata["key"]), voice.timbre,
                                     settings.output_gain_db))
        milliseconds = (time.monotonic() - started) * 1000.0
        with self._lock:
            self._last_reply = body
            request_id = self._next_request_id
            self._next_request_id += 1
        summary.update(outcome="converted", cost=cost, conversion_ms=round(milliseconds, 1))
        return self._ys.Reply(200, body, "application/octet-stream", [
            ("X-Yelt-Service-Input-Sha256", hashlib.sha256(wav).hexdigest()),
            ("X-Yelt-Service-Request-Id", str(request_id)),
            ("X-Yelt-Service-Conversion-Ms", f"{milliseconds:.3f}")])

    # -- control -----------------------------------------------------------------------------

    def last_upload(self, request):
        return self._bytes_reply(self._last_upload, "No upload yet.")

    def last_reply(self, request):
        return self._bytes_reply(self._last_reply, "No converted reply yet.")

    def _bytes_reply(self, data, missing: str):
        with self._lock:
            if data is None:
                raise self._ys.HttpError(404, missing)
            return self._ys.Reply(200, data, "audio/wav")


# --------------------------------------------------------------------------------------------
# The "wav" fault
# --------------------------------------------------------------------------------------------

def fault_actions(ys) -> dict:
    """The "wav" fault action: the request is served normally (validated and charged), then the
    converted reply is replaced by a crafted file of the given variant."""

    def check(action):
        variant = action.get("variant")
        if variant not in WAV_VARIANTS:
            raise ys.HttpError(400, "action.variant must be one of: " + ", ".join(WAV_VARIANTS) + ".")
        channels = action.get("channels", 0)
        if not ys.is_json_integer(channels) or not 0 <= channels <= 65535:
            raise ys.HttpError(400, "action.channels must be an integer from 0 to 65535.")
        return {"variant": variant, "channels": channels}

    def run(ctx):
        reply = ctx.normal_reply()
        if reply.status != 200:
            ctx.record(outcome="refused before crafting")
            ctx.wire.send_reply(reply)
            return
        body = crafted_wav(ctx.params["variant"], samples_of(reply.body), ctx.params["channels"])
        ctx.record(reply_status=200, outcome=ctx.params["variant"])
        ctx.wire.send_reply(ys.Reply(200, body, "application/octet-stream"))

    return {"wav": ys.FaultAction(check, run)}
