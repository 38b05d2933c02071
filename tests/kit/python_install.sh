#!/usr/bin/env bash
# Installs the Python package into a fresh virtual environment that sees
# Debian's packages (numpy, pytest), offline and without build isolation, as
# docs/python.md tells users to.   python_install.sh VENV PACKAGE_DIR
set -euo pipefail
venv=$(realpath -m "$1") package=$2  # absolute: the check below runs from another folder
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$package"
cd "$(dirname "$venv")"
"$venv/bin/python" -c 'import fcsphoton, fcsphoton._feed; print("installed", fcsphoton.__version__, "from", fcsphoton.__file__)'
