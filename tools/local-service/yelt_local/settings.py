"""Settings that tests change at run time through the control API."""

from __future__ import annotations

import dataclasses
import math
import re
from typing import Optional

from .wire import HttpError


@dataclasses.dataclass
class Settings:
    latest_version: str
    output_gain_db: float = 0.0
    paylink: Optional[str] = None  # replaces the generated payment link when set
    reply_unconverted: bool = False  # /submit answers with the upload itself (benchmarks)

    def as_json(self) -> dict:
        return dataclasses.asdict(self)


VERSION_PATTERN = re.compile(r"^\d+(\.\d+){0,3}$")


def apply_settings(settings: Settings, changes: dict):
    unknown = set(changes) - {"output_gain_db", "latest_version", "paylink", "reply_unconverted"}
    if unknown:
        raise HttpError(400, f"Unknown setting: {sorted(unknown)[0]}")
    if "output_gain_db" in changes:
        gain = changes["output_gain_db"]
        if isinstance(gain, bool) or not isinstance(gain, (int, float)) \
                or not math.isfinite(gain) or not -120 <= gain <= 40:
            raise HttpError(400, "output_gain_db must be a number from -120 to 40.")
        settings.output_gain_db = float(gain)
    if "latest_version" in changes:
        version = changes["latest_version"]
        if not isinstance(version, str) or not VERSION_PATTERN.match(version):
            raise HttpError(400, "latest_version must look like 1.2.8.")
        settings.latest_version = version
    if "paylink" in changes:
        link = changes["paylink"]
        if link is not None and not isinstance(link, str):
            raise HttpError(400, "paylink must be a string or null.")
        settings.paylink = link
    if "reply_unconverted" in changes:
        if not isinstance(changes["reply_unconverted"], bool):
            raise HttpError(400, "reply_unconverted must be true or false.")
        settings.reply_unconverted = changes["reply_unconverted"]
