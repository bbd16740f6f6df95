"""The installed Python package as a user meets it: a fresh interpreter that imports it from
the installed tree alone, with no variable set, and both libraries from that tree.

    python3 -I -B python_probe.py ROOT PACKAGE_FOLDER [FOLDER_ON_PATH]

ROOT: the installed (or unpacked) tree that every file must come from; PACKAGE_FOLDER: the
folder that holds vistrel/; FOLDER_ON_PATH: a folder the interpreter must look in by itself
(the configured site folder, when the install chose one).
"""

import os
import site
import sys

root, folder = (os.path.realpath(path) for path in sys.argv[1:3])
if len(sys.argv) > 3:
    on_path = os.path.normpath(sys.argv[3])
    folders = site.getsitepackages() + [site.getusersitepackages()]
    assert on_path in map(os.path.normpath, folders), f"{on_path} is not among this interpreter's folders {folders}"
for variable in ("VISTREL_LIBRARY", "VISTREL_REFINE_LIBRARY", "LD_LIBRARY_PATH"):
    assert not os.environ.get(variable), f"{variable} is set"
sys.path.insert(0, folder)

import numpy as np  # noqa: E402

import vistrel  # noqa: E402


def inside(path: str) -> bool:
    return os.path.realpath(path).startswith(root + os.sep)


image = np.full((480, 640, 3), 40, np.uint8)
speckle = np.random.default_rng(7).normal(100, 25, (300, 400, 1))
image[80:380, 100:500] = np.clip(speckle, 0, 255).astype(np.uint8)
region = vistrel.crop_image(image)
scan = vistrel.locate(image)
libraries = (vistrel.library_path(), vistrel.refine_library_path())
print(f"installed Python: {vistrel.__file__} {vistrel.__version__}, libraries {libraries}: {region}, {scan and scan.rect}")
assert inside(vistrel.__file__), vistrel.__file__
assert all(inside(library) for library in libraries), libraries
if os.path.exists("/proc/self/maps"):
    with open("/proc/self/maps") as maps:
        mapped = {line.split()[-1] for line in maps if "libVistrel" in line}
    assert len(mapped) == 2 and all(inside(path) for path in mapped), mapped
assert region is not None and scan is not None
