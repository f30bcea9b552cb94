"""Ice-ring contamination in merged reflection files (MTZ, mmCIF).

    >>> import kestrin
    >>> result = kestrin.analyse("data.mtz")
    >>> result.verdict, result.ice_rings, result.exclude

The analysis and the verdict are those of the C++ library (libkestrin) and of
the program hoarscan-report; this package only hands them to Python.
"""

import os

from . import _kestrin
from ._kestrin import (
    Analysis,
    AnalysisError,
    Error,
    MissingFileError,
    UnreadableFileError,
    __version__,
)


def analyse(
    path: "str | os.PathLike[str]", bin_width: float = 0.001, verbose: bool = False
) -> Analysis:
    # A function of this module, not the compiled one: pickle finds it by name,
    # so it can be handed to a process pool.
    return _kestrin.analyse(path, bin_width, verbose)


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
