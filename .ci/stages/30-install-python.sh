#!/usr/bin/env bash
# The library as hosts take it: installed into a scratch prefix and built against with
# find_package and pkg-config, the Python tests on Debian's python3, and the Debian package
# built, checked for installability, unpacked into a scratch root and run from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
scripts/install-deps.sh build python package

build=$root/build-package
python=/usr/bin/python3
cmake --preset package
cmake --build --preset package
ctest --preset package --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
pythondir=lib/python3/dist-packages  # where Debian's python3 looks under /usr
version=$(cache CMAKE_PROJECT_VERSION)

rm -f "$build"/vistrel_*.deb
(cd "$build" && cpack -G DEB)
deb=$(echo "$build"/vistrel_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$build/deb-contents.txt"

fail() { echo "30-install-python: $*" >&2; exit 1; }
for path in usr/include/vistrel.h usr/include/vistrel_refine.h "usr/$libdir/libVistrel.so.$version" \
            "usr/$libdir/libVistrelRefine.so.$version" "usr/$libdir/libVistrel.so.1 ->" \
            "usr/$libdir/libVistrel.so ->" "usr/$libdir/cmake/Vistrel/VistrelConfig.cmake" \
            "usr/$libdir/pkgconfig/vistrel.pc" usr/share/doc/Vistrel/LICENSE \
            usr/share/doc/Vistrel/THIRD-PARTY-NOTICES.md "usr/$pythondir/vistrel/__init__.py" \
            "usr/$pythondir/vistrel/refine.py" "usr/$pythondir/vistrel/_version.py" \
            "usr/$pythondir/vistrel/_libraries.py" "usr/$pythondir/vistrel/batch.py"; do
    grep -qF "./$path" "$build/deb-contents.txt" || fail "the package lacks $path"
done
depends=$(dpkg-deb --field "$deb" Depends)
for library in libopencv-core libopencv-imgproc; do
    [[ $depends == *"$library"* ]] || fail "Depends does not name $library: $depends"
done
[[ $depends != *-dev* ]] || fail "Depends names a development package: $depends"
# Every dependency resolves from the machine's archive (nothing is installed).
apt-get install --simulate --no-install-recommends "$deb" | grep -q "^Inst vistrel " \
    || fail "apt cannot install $deb"

# Unpacked into a scratch root, the package's own files serve a C host and a Python user.
stage=$build/deb-root
rm -rf "$stage"
dpkg-deb -x "$deb" "$stage"
run=$root/tests/install/run.cmake
consumer=$root/tests/install/consumer
cmake -DMODE=find_package -DPREFIX="$stage/usr" -DLIBDIR="$libdir" -DWORK_DIR="$build/deb-consumer" \
    -DCONSUMER_DIR="$consumer" -DGENERATOR=Ninja -P "$run"
cmake -DMODE=pkg_config -DPREFIX=/usr -DSYSROOT="$stage" -DLIBDIR="$libdir" -DWORK_DIR="$build/deb-consumer" \
    -DCONSUMER_DIR="$consumer" -DPKG_CONFIG="$(command -v pkg-config)" -DC_COMPILER="$(command -v cc)" \
    -DEXPECTED_VERSION="$version" -P "$run"

# The packaged Python package, imported by a fresh interpreter from the unpacked tree with no
# variable set, finds both packaged libraries from its own folder.
env -u VISTREL_LIBRARY -u VISTREL_REFINE_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH \
    $python -I -B "$root/tests/install/python_probe.py" "$stage" "$stage/usr/$pythondir" "/usr/$pythondir"
# And the Python suite on the packaged files.
env -u VISTREL_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$stage/usr/$pythondir:$root/python/tests" \
    VISTREL_TEST_CROP_RAW="$build/bin/vistrel_crop_raw" PYTHONDONTWRITEBYTECODE=1 \
    $python -m pytest -q -p no:cacheprovider "$root/python/tests/test_crop_image.py"

# The packaged tool, when built, and the packaged Python module answer alike on the samples.
if [[ -e $stage/usr/bin/vistrel-crop ]]; then
    [[ $("$stage/usr/bin/vistrel-crop" --version) == *"$version"* ]] || fail "vistrel-crop --version"
    samples=("$root"/samples/*.png)
    if [[ -e ${samples[0]} ]]; then
        "$stage/usr/bin/vistrel-crop" "${samples[@]}" >"$build/deb-tool.jsonl" || [[ $? -eq 1 ]] ||
            fail "vistrel-crop failed on the samples"
        PYTHONPATH="$stage/usr/$pythondir" PYTHONDONTWRITEBYTECODE=1 \
            env -u VISTREL_LIBRARY -u LD_LIBRARY_PATH $python -m vistrel "${samples[@]}" >"$build/deb-python.jsonl" ||
            [[ $? -eq 1 ]] || fail "python -m vistrel failed on the samples"
        diff "$build/deb-tool.jsonl" "$build/deb-python.jsonl" || fail "the tool and Python disagree"
        echo "packaged tool and Python agree on ${#samples[@]} samples"
    fi
fi
