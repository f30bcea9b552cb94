"""Ice-ring contamination in reflection files (MTZ, mmCIF, XDS).

    >>> import kestrin
    >>> result = kestrin.analyse("data.mtz")
    >>> result.verdict, result.ice_rings, result.exclude

The analysis and the verdict are those of the C++ library (libkestrin) and of
the program hoarscan-report; this package only hands them to Python.
"""

import os
from typing import TYPE_CHECKING

from . import _kestrin
from ._kestrin import (
    Analysis,
    AnalysisError,
    Error,
    MissingFileError,
    UnreadableFileError,
    __version__,
)


if TYPE_CHECKING:
    from ._kestrin import analyse
else:

    def _refuse_null_byte(name, value):
        # As open() does; the binding would call it a wrong type and print
        # every overload.
        if isinstance(value, (str, bytes, os.PathLike)):
            text = os.fspath(value)
            if (b"\0" if isinstance(text, bytes) else "\0") in text:
                raise ValueError(f"{name}: embedded null byte")

    def analyse(path, *args, **kwargs):
        # A function of this module, not the compiled one: pickle finds it by
        # name, so it can be handed to a process pool. The arguments go through
        # as they are; their types are in _kestrin.pyi.
        _refuse_null_byte("path", path)
        _refuse_null_byte("rings", kwargs.get("rings"))
        return _kestrin.analyse(path, *args, **kwargs)

    analyse.__doc__ = _kestrin.analyse.__doc__

__all__ = [
    "Analysis",
    "AnalysisError",
    "Error",
    "MissingFileError",
    "UnreadableFileError",
    "analyse",
    "__version__",
]
