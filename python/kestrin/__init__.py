"""Ice-ring contamination in reflection files (MTZ, mmCIF, XDS).

    >>> import kestrin
    >>> result = kestrin.analyse("data.mtz")
    >>> result.verdict, result.ice_rings, result.exclude

The analysis and the verdict are those of the C++ library (libkestrin) and of
the program hoarscan-report; this package only hands them to Python.
"""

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

    def analyse(path, *args, **kwargs):
        # A function of this module, not the compiled one: pickle finds it by
        # name, so it can be handed to a process pool. The arguments go through
        # as they are; their types are in _kestrin.pyi.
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
