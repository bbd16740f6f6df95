"""Where the library comes from: VISTREL_LIBRARY, then next to the package, then the folder
that the build or the install recorded, then the installed library; each case in a fresh
interpreter with its own environment."""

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
SOURCE_FOLDER = Path(__file__).resolve().parent.parent  # python/ of the source tree
LIBRARY = os.environ.get("VISTREL_TEST_LIBRARY", "")
REFINE_LIBRARY = os.environ.get("VISTREL_TEST_REFINE_LIBRARY", "")
SONAME = vistrel._LIBRARY_FILE
SETTINGS = ("VISTREL_LIBRARY", "VISTREL_REFINE_LIBRARY", "LD_LIBRARY_PATH")

pytestmark = pytest.mark.skipif(
    not os.path.isabs(LIBRARY) or sys.platform == "win32",
    reason="needs VISTREL_TEST_LIBRARY naming the built library (ctest -L python) on an ELF system",
)

PROBE = """
import numpy as np, vistrel
image = np.full((480, 640, 3), 40, np.uint8)
image[80:380, 100:500] = np.clip(np.random.default_rng(7).normal(100, 25, (300, 400, 1)), 0, 255).astype(np.uint8)
print(vistrel.library_path())
print(vistrel.crop_image(image) is not None)
"""


PROBE_BOTH = PROBE + """
print(vistrel.refine_library_path())
print(vistrel.locate(image) is not None)
"""


def run_probe(package_parent: Path, probe: str = PROBE, **environment: str) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
    env["PYTHONPATH"] = str(package_parent)
    env.update(environment)
    return subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)


@pytest.fixture
def package(tmp_path: Path) -> Path:
    """A copy of the package with nothing beside it and no recorded library folder; answers
    with the folder that holds it."""
    shutil.copytree(SOURCE_PACKAGE, tmp_path / "site" / "vistrel",
                    ignore=shutil.ignore_patterns("__pycache__", "lib*", "*.dll", "_libraries.py"))
    return tmp_path / "site"


def record_folders(package: Path, *folders: str) -> None:
    """Writes the package's _libraries.py as the build or the install does."""
    listed = "".join(f"{folder!r}, " for folder in folders)
    (package / "vistrel" / "_libraries.py").write_text(f"LIBRARY_DIRS = ({listed})\n")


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


def test_the_build_tree_finds_both_libraries_by_itself() -> None:
    # build/python-package as it is, no variable set: the build's own libraries answer.
    if not os.path.isabs(REFINE_LIBRARY):
        pytest.skip("VISTREL_TEST_REFINE_LIBRARY is not set: run through ctest -L python")
    done = run_probe(SOURCE_PACKAGE.parent, PROBE_BOTH)
    assert done.returncode == 0, done.stderr
    library, cropped, refine_library, located = done.stdout.split()
    assert os.path.realpath(library) == os.path.realpath(LIBRARY)
    assert os.path.realpath(refine_library) == os.path.realpath(REFINE_LIBRARY)
    assert (cropped, located) == ("True", "True")


@pytest.mark.parametrize("case", ["relative", "absolute", "second_of_two", "beside_wins", "variable_wins",
                                  "empty_falls_through", "not_a_library"])
def test_recorded_folder_third(package: Path, tmp_path: Path, case: str) -> None:
    # The folder the build or install recorded: after the variable and beside, before the loader.
    lib = tmp_path / "prefix" / "lib"
    lib.mkdir(parents=True)
    recorded = lib / SONAME
    if case == "not_a_library":
        recorded.write_text("not a library\n")
    elif case != "empty_falls_through":
        shutil.copy2(LIBRARY, recorded)
    relative = os.path.relpath(lib, package / "vistrel")
    folders = {"absolute": [str(lib)], "second_of_two": [str(tmp_path / "missing"), relative]}.get(case, [relative])
    record_folders(package, *folders)
    environment = {"LD_LIBRARY_PATH": str(installed_elsewhere(tmp_path))}
    expected = str(recorded)
    if case == "beside_wins":
        expected = str(place_beside(package))
    elif case == "variable_wins":
        environment["VISTREL_LIBRARY"] = expected = LIBRARY
    elif case == "empty_falls_through":
        expected = SONAME
    done = run_probe(package, **environment)
    if case == "not_a_library":
        # Reported, never covered by the loader's copy.
        assert done.returncode != 0
        assert "the library of this package's tree" in done.stderr and str(recorded) in done.stderr
        return
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [expected, "True"]


def test_nothing_found_names_the_recorded_folder(package: Path, tmp_path: Path) -> None:
    record_folders(package, str(tmp_path / "gone"))
    done = run_probe(package)
    if done.returncode == 0:
        pytest.skip(f"a Vistrel library is installed on this machine: {done.stdout.split()[0]}")
    assert str(tmp_path / "gone" / SONAME) in done.stderr


def test_the_source_folder_says_to_build_first() -> None:
    # python/vistrel as checked out has no _version.py: a clear message, not a missing module.
    assert not (SOURCE_FOLDER / "vistrel" / "_version.py").exists()
    done = run_probe(SOURCE_FOLDER)
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: vistrel was imported from its source folder"), done.stderr
    assert "build first" in last and "build/python-package" in last and "cmake --install" in last


def test_version_and_library_name_follow_the_build() -> None:
    # The package names the SONAME by its own major version; both must be the build's.
    version = os.environ.get("VISTREL_TEST_VERSION")
    if not version:
        pytest.skip("VISTREL_TEST_VERSION is not set: run through ctest -L python")
    assert vistrel.__version__ == version
    assert SONAME == f"libVistrel.so.{version.split('.')[0]}"
    assert Path(LIBRARY).name.startswith(SONAME)
