"""Builds fcsphoton: the Python package over the FCS photon-stream libraries.

Installs offline with Debian's pip and setuptools, without build isolation:
    pip install --no-build-isolation ./python
The package records where the project's build keeps the library files
(../build/lib), so that an installed package finds a build made later, too.
"""
import os

from setuptools import Extension, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


class BuildPy(build_py):
    """Writes fcsphoton/_where.py, the folder of the project's build."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "fcsphoton", "_where.py")
        build_lib = os.path.join(os.path.dirname(HERE), "build", "lib")
        with open(target, "w", encoding="utf-8") as f:
            f.write('"""Written at install time: the library folder of the project\'s build."""\n')
            f.write(f"BUILD_LIBRARY_DIR = {build_lib!r}\n")


setup(
    name="fcsphoton",
    version="1.0.0",
    description="Python bindings of the FCS photon-stream libraries: numpy in, numpy out",
    packages=["fcsphoton"],
    python_requires=">=3.9",
    install_requires=["numpy"],
    ext_modules=[
        Extension(
            "fcsphoton._feed",
            ["fcsphoton/_feed.c"],
            extra_compile_args=["-std=c99", "-Wall", "-Wextra", "-Werror"],
        )
    ],
    cmdclass={"build_py": BuildPy},
)
