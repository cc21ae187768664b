"""Recorder times: wall-clock readings without a zone, between 2000 and 2037."""

from __future__ import annotations

from datetime import datetime
from typing import Optional, Union

from ._native import TimePara

TimeLike = Union[datetime, str]

EARLIEST = datetime(2000, 1, 1, 0, 0, 0)
LATEST = datetime(2037, 12, 31, 23, 59, 59)


def as_datetime(value: TimeLike) -> datetime:
    """A naive datetime from a datetime or an ISO 8601 text; a zone is refused, as recorder
    times have none."""
    t = datetime.fromisoformat(value) if isinstance(value, str) else value
    if not isinstance(t, datetime):
        raise TypeError(f"a time must be a datetime or an ISO 8601 text, not {type(value).__name__}")
    if t.tzinfo is not None:
        raise ValueError("recorder times have no zone; give a naive datetime")
    if not EARLIEST <= t.replace(microsecond=0) <= LATEST:
        raise ValueError(f"recorder times lie between {EARLIEST.isoformat()} and {LATEST.isoformat()}")
    return t.replace(microsecond=0)


def time_para(value: TimeLike) -> TimePara:
    t = as_datetime(value)
    return TimePara(t.year, t.month, t.day, t.hour, t.minute, t.second)


def from_digits(raw: bytes) -> Optional[datetime]:
    """The library's "YYYYMMDDhhmmss" text as a datetime; None when it is not such a reading
    (the text is kept beside it, so nothing the disk holds is hidden)."""
    text = raw.decode("ascii", "replace")
    if len(text) != 14 or not text.isdigit():
        return None
    try:
        return datetime.strptime(text, "%Y%m%d%H%M%S")
    except ValueError:
        return None
