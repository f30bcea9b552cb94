"""Builds the compiled part of the package kestrin with the project's CMake.

The module is linked with the library's objects (no libkestrin.so beside it),
so the installed package stands alone in any environment; it is built for the
interpreter that runs this file. pyproject.toml holds the package's metadata.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = Path(__file__).resolve().parent
(TOP / "build-pip").mkdir(exist_ok=True)


def project_version():
    text = (TOP / "CMakeLists.txt").read_text()
    return re.search(r"project\(kestrin VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(TOP), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DKESTRIN_PYTHON_STANDALONE=ON", "-DKESTRIN_BUILD_TESTS=OFF",
             "-DKESTRIN_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "kestrin_python",
                        "-j", jobs], check=True)
        built = sorted((build / "python" / "kestrin").glob("_kestrin*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled module in {build}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["kestrin"],
    package_dir={"": "python"},
    package_data={"kestrin": ["py.typed", "_kestrin.pyi"]},
    ext_modules=[Extension("kestrin._kestrin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is the CMake build folder of scripts/run-tests.
    options={"build": {"build_base": "build-pip"},
             "egg_info": {"egg_base": "build-pip"}},
)
