"""Finding the library files: a folder the caller names, the environment
variable FCSPHOTON_LIB_DIR, the project's build, an installed prefix."""
import os
import shutil
import subprocess

ENVIRONMENT_VARIABLE = "FCSPHOTON_LIB_DIR"
# Prefixes that `cmake --install` puts the files in by default, or that a
# packager would.
_PREFIX_FOLDERS = ("/usr/local/lib", "/usr/lib", "/usr/lib/x86_64-linux-gnu")


def file_name(name):
    """The file name of library `name` as the loader knows it: lib<Name>.so.1."""
    return f"lib{name}.so.1"


def _build_folder():
    try:
        from ._where import BUILD_LIBRARY_DIR
    except ImportError:  # run from the source folder, not installed
        here = os.path.dirname(os.path.abspath(__file__))
        return os.path.join(os.path.dirname(os.path.dirname(here)), "build", "lib")
    return BUILD_LIBRARY_DIR


def _pkg_config_folder(name):
    """The folder of the installed file that pkg-config knows, or None."""
    if shutil.which("pkg-config") is None:
        return None
    try:
        out = subprocess.run(["pkg-config", "--variable=libfile", name], capture_output=True, text=True,
                             timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    path = out.stdout.strip()
    return os.path.dirname(path) if out.returncode == 0 and path else None


def candidate_folders(name, lib_dir=None):
    """The folders searched for library `name`, in order. A folder that the
    caller or FCSPHOTON_LIB_DIR names is the only one searched."""
    if lib_dir is not None:
        return [os.fspath(lib_dir)]
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return [named]
    folders = [_build_folder(), _pkg_config_folder(name), *_PREFIX_FOLDERS]
    return [f for f in folders if f]


def find_library_file(name, lib_dir=None):
    """The path of library `name`'s file; FileNotFoundError lists where it looked."""
    folders = candidate_folders(name, lib_dir)
    for folder in folders:
        path = os.path.join(folder, file_name(name))
        if os.path.isfile(path):
            return os.path.abspath(path)
    raise FileNotFoundError(
        f"{file_name(name)} is in none of: {', '.join(folders)}; build the libraries (make build), or name "
        f"their folder with lib_dir=... or the environment variable {ENVIRONMENT_VARIABLE}")
