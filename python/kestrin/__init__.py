"""Ice-ring contamination in merged reflection files (MTZ, mmCIF).

    >>> import kestrin
    >>> result = kestrin.analyse("data.mtz")
    >>> result.verdict, result.ice_rings, result.exclude

The analysis and the verdict are those of the C++ library (libkestrin) and of
the program hoarscan-report; this package only hands them to Python.
"""

from ._kestrin import Analysis, AnalysisError, Error, __version__, analyse

__all__ = ["Analysis", "AnalysisError", "Error", "analyse", "__version__"]
