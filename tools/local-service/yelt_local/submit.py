"""The upload endpoint of the local service: POST <api>/submit, and the control paths that hand
back the last upload and the last reply.

The plug-in posts a take as a multipart form (a WAV part and a JSON metadata part). The endpoint
validates the request strictly, so that any drift in the client's wire format shows up as a 400
with a message saying what is wrong, charges the account, and answers with the take converted:
pitch-shifted by the "key" semitones, coloured by the voice's timbre, at exactly the input's
length, as a mono 16-bit 44100 Hz WAV.
"""

from __future__ import annotations

import hashlib
import json
import math
import re
import threading
import time

from .audio import SAMPLE_RATE, UnreadableWav, convert, read_upload_wav, write_wav
from .voices import VOICES
from .wire import HttpError, Reply

BOUNDARY = re.compile(r"[0-9a-f]{1,16}")
KEY = re.compile(r"-?[0-9]+")
METADATA_KEYS = ("key", "voice", "db", "username", "access_token", "plugin_version", "os",
                 "daw", "timing")

INVALID_SESSION = "Invalid session. Please log in again."
NOT_ENOUGH_CREDITS = "Not enough credits."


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
# The endpoint
# --------------------------------------------------------------------------------------------

class SubmitApi:
    """POST <api>/submit and its control paths. `service` is the running YeltService, whose
    accounts are charged and whose settings (replaced at every reset) shape the reply."""

    def __init__(self, service):
        self._service = service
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
            raise HttpError(refusal.status, refusal.message) from None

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
        try:
            samples = read_upload_wav(wav)
        except UnreadableWav as problem:
            raise Invalid(str(problem)) from None
        metadata, timing = read_metadata(metadata_bytes)
        summary.update(json=metadata, timing_kind=timing, frames=len(samples))
        with self._lock:
            self._last_upload = bytes(wav)

        user = self._service.accounts.session_user(metadata["username"], metadata["access_token"])
        if user is None:
            summary["outcome"] = "invalid session"
            raise Invalid(INVALID_SESSION, 401)
        summary["user"] = user.username
        voice = next((v for v in VOICES if v.name == metadata["voice"]), None)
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
        return Reply(200, body, "application/octet-stream", [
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
                raise HttpError(404, missing)
            return Reply(200, data, "audio/wav")
