# Where the tests find the real files and the programs they compare with: set by
# CTest (python/CMakeLists.txt); run by hand, point the variables at a build.
import os
import pathlib

import pytest


def _path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (run through ctest)")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def data_dir():
    return _path("KESTRIN_TEST_DATA")


@pytest.fixture(scope="session")
def example_file():
    return _path("KESTRIN_EXAMPLE")


@pytest.fixture(scope="session")
def hoarscan():
    return _path("HOARSCAN")


@pytest.fixture(scope="session")
def hoarscan_report():
    return _path("HOARSCAN_REPORT")
