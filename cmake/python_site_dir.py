"""Prints where this interpreter looks for packages under a prefix, relative to it:
"site <folder>" for one of its own site folders, the user's included (the shortest: Debian's
version-independent lib/python3/dist-packages under /usr), else "layout <folder>", its layout for an install
under that prefix, which then needs PYTHONPATH.

    python3 python_site_dir.py PREFIX
"""

import os
import site
import sys
import sysconfig

prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
inside = [
    os.path.relpath(os.path.normpath(folder), prefix)
    for folder in site.getsitepackages() + [site.getusersitepackages()]
    if os.path.normpath(folder).startswith(prefix.rstrip(os.sep) + os.sep)
]
if inside:
    print("site", min(inside, key=len).replace(os.sep, "/"))
else:
    scheme = "nt" if os.name == "nt" else "posix_prefix"
    folder = sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix})
    print("layout", os.path.relpath(folder, prefix).replace(os.sep, "/"))
