"""Where the library comes from: VISTREL_LIBRARY, then next to the package, then the
installed library; each case in a fresh interpreter with its own environment."""

from __future__ import annotations

import _ctypes
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vistrel

SOURCE_PACKAGE = Path(vistrel.__file__).parent
LIBRARY = os.environ.get("VISTREL_LIBRARY", "")
SONAME = vistrel._LIBRARY_FILE

pytestmark = pytest.mark.skipif(
    not os.path.isabs(LIBRARY) or sys.platform == "win32",
    reason="needs VISTREL_LIBRARY naming the built library (ctest -L python) on an ELF system",
)

PROBE = """
import numpy as np, vistrel
image = np.full((480, 640, 3), 40, np.uint8)
image[80:380, 100:500] = np.clip(np.random.default_rng(7).normal(100, 25, (300, 400, 1)), 0, 255).astype(np.uint8)
print(vistrel.library_path())
print(vistrel.crop_image(image) is not None)
"""


def run_probe(package_parent: Path, **environment: str) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("VISTREL_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(package_parent)
    env.update(environment)
    return subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True)


@pytest.fixture
def package(tmp_path: Path) -> Path:
    """A copy of the package with nothing beside it; answers with the folder that holds it."""
    shutil.copytree(SOURCE_PACKAGE, tmp_path / "site" / "vistrel",
                    ignore=shutil.ignore_patterns("__pycache__", "lib*", "*.dll"))
    return tmp_path / "site"


def place_beside(package: Path) -> Path:
    beside = package / "vistrel" / SONAME
    shutil.copy2(LIBRARY, beside)
    return beside


def installed_elsewhere(tmp_path: Path) -> Path:
    folder = tmp_path / "installed"
    folder.mkdir()
    shutil.copy2(LIBRARY, folder / SONAME)
    return folder


def test_environment_variable_first(package: Path, tmp_path: Path) -> None:
    place_beside(package)
    done = run_probe(package, VISTREL_LIBRARY=LIBRARY, LD_LIBRARY_PATH=str(installed_elsewhere(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [LIBRARY, "True"]


def test_beside_the_package_second(package: Path, tmp_path: Path) -> None:
    beside = place_beside(package)
    done = run_probe(package, VISTREL_LIBRARY="", LD_LIBRARY_PATH=str(installed_elsewhere(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(beside), "True"]


def test_installed_library_third(package: Path, tmp_path: Path) -> None:
    done = run_probe(package, LD_LIBRARY_PATH=str(installed_elsewhere(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [SONAME, "True"]


def test_nothing_found_names_every_place(package: Path) -> None:
    done = run_probe(package)
    if done.returncode == 0:
        pytest.skip(f"a Vistrel library is installed on this machine: {done.stdout.split()[0]}")
    assert "cannot find the Vistrel library" in done.stderr
    assert "VISTREL_LIBRARY" in done.stderr and SONAME in done.stderr


@pytest.mark.parametrize("kind", ["relative", "missing", "not_a_library", "other_library"])
def test_bad_environment_variable_is_reported_not_passed_over(package: Path, tmp_path: Path, kind: str) -> None:
    place_beside(package)  # a usable copy that must not be taken instead
    text = tmp_path / "notes.txt"
    text.write_text("not a library\n")
    value, message = {
        "relative": (os.path.relpath(LIBRARY), "must be the full path"),
        "missing": (str(tmp_path / "missing" / SONAME), "VISTREL_LIBRARY="),
        "not_a_library": (str(text), "VISTREL_LIBRARY="),
        "other_library": (_ctypes.__file__, "has no CropImage"),
    }[kind]
    done = run_probe(package, VISTREL_LIBRARY=value)
    assert done.returncode != 0
    assert "OSError" in done.stderr and message in done.stderr


def test_version_and_library_name_follow_the_build() -> None:
    # The package names the SONAME by its own major version; both must be the build's.
    version = os.environ.get("VISTREL_TEST_VERSION")
    if not version:
        pytest.skip("VISTREL_TEST_VERSION is not set: run through ctest -L python")
    assert vistrel.__version__ == version
    assert SONAME == f"libVistrel.so.{version.split('.')[0]}"
    assert Path(LIBRARY).name.startswith(SONAME)
