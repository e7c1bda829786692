"""The audio of an upload: the uploaded WAV read strictly, the conversion (a pitch shift by whole
semitones and the voice's timbre, at exactly the input's length), the converted take written as
a WAV file, and the crafted result files of the "wav" fault.

Mono 16-bit 44100 Hz PCM throughout: the plug-in uploads nothing else, and the service answers
with nothing else unless a fault asks for it."""

from __future__ import annotations

import array
import math
import random
import struct
import sys

SAMPLE_RATE = 44100
MAX_FRAMES = int(SAMPLE_RATE * 90.1)
WINDOW = 2048

WAV_VARIANTS = ("truncated_data", "huge_header", "zero_samples", "stereo", "rate_48000",
                "float32", "garbage", "bext_4gb", "list_adtl_past_end", "nan_float")


class UnreadableWav(ValueError):
    """An uploaded file that is not the WAV the plug-in writes; the message says why."""


def read_upload_wav(data: bytes) -> array.array:
    """The samples of the uploaded take: RIFF/WAVE, PCM, mono, 16 bit, 44100 Hz, with every chunk
    inside the part (JUNK chunks are skipped, nothing else is allowed)."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise UnreadableWav("toprocess is not a RIFF/WAVE file.")
    if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
        raise UnreadableWav("The RIFF size does not match the part's length.")
    fmt, samples, position = None, None, 12
    while position < len(data):
        if position + 8 > len(data):
            raise UnreadableWav("A chunk header is cut short.")
        chunk_id, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        start, end = position + 8, position + 8 + size
        if end > len(data):
            raise UnreadableWav(f"Chunk {chunk_id!r} runs past the end of the file.")
        if chunk_id == b"fmt ":
            fmt = check_format(data[start:end])
        elif chunk_id == b"data":
            if fmt is None:
                raise UnreadableWav("The data chunk comes before the fmt chunk.")
            if size % 2:
                raise UnreadableWav("The data chunk holds a partial sample.")
            samples = array.array("h")
            samples.frombytes(data[start:end])
            if sys.byteorder != "little":
                samples.byteswap()
        elif chunk_id != b"JUNK":
            raise UnreadableWav(f"Unexpected chunk {chunk_id!r} in the WAV part.")
        position = end + (size & 1)
    if samples is None:
        raise UnreadableWav("The WAV part has no data chunk.")
    if not 1 <= len(samples) <= MAX_FRAMES:
        raise UnreadableWav(f"The take must have 1 to {MAX_FRAMES} frames, not {len(samples)}.")
    return samples


def check_format(chunk: bytes):
    if len(chunk) < 16:
        raise UnreadableWav("The fmt chunk is too short.")
    tag, channels, rate, byte_rate, block_align, bits = struct.unpack_from("<HHIIHH", chunk)
    if (tag, channels, rate, bits) != (1, 1, SAMPLE_RATE, 16):
        raise UnreadableWav(f"The WAV part must be PCM, mono, {SAMPLE_RATE} Hz, 16 bit; it is format "
                      f"{tag}, {channels} channels, {rate} Hz, {bits} bit.")
    if (byte_rate, block_align) != (SAMPLE_RATE * 2, 2):
        raise UnreadableWav("The fmt chunk's byte rate or block alignment is inconsistent.")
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
    except UnreadableWav:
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
