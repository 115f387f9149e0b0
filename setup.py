"""The reflexdb package's build for scikit-build (see pyproject.toml).

The version is the CMake project's, read from the top CMakeLists.txt, so that
the package's metadata and reflexdb.__version__ (compiled into the module
from the same project version) cannot differ. CMake builds only the filter,
the host core and the module (RFX_PYTHON_PACKAGE), for the interpreter that
runs this build, and installs the reflexdb package, the filter inside it,
into the folder scikit-build collects the wheel from.
"""
import pathlib
import re
import sys

from skbuild import setup


def project_version():
    """The VERSION of the project() call in the top CMakeLists.txt."""
    cmakelists = pathlib.Path(__file__).with_name("CMakeLists.txt").read_text()
    match = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", cmakelists, re.MULTILINE)
    if not match:
        sys.exit("setup.py: no project(... VERSION ...) in CMakeLists.txt")
    return match.group(1)


setup(
    version=project_version(),
    packages=["reflexdb"],
    package_dir={"": "python"},
    cmake_install_dir="python",
    cmake_args=[
        "-DRFX_PYTHON_PACKAGE=ON",
        "-DRFX_TESTS=OFF",
        "-DRFX_BENCH=OFF",
        "-DPython3_EXECUTABLE=" + sys.executable,
    ],
)
