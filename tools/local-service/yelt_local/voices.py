"""The voices the service offers: the login and info replies list them, the library page shows
them, and an upload is charged and converted by its voice."""

from __future__ import annotations

import dataclasses


@dataclasses.dataclass(frozen=True)
class Voice:
    name: str
    credits_per_second: int
    timbre: str  # "identity", "pre-emphasis" or "low-pass"; used by the conversion


VOICES = (
    Voice("Neutral", 1, "identity"),
    Voice("My Voice", 2, "identity"),
    Voice("Bright", 3, "pre-emphasis"),
    Voice("Warm", 3, "low-pass"),
)


def voice_names() -> list[str]:
    return [voice.name for voice in VOICES]
