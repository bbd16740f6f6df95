#!/usr/bin/env bash
# Cross-builds Vistrel.dll for 64-bit Windows with mingw-w64, OpenCV core and imgproc linked
# in statically, and runs the Windows tests (the DLL host and the unit suite) under wine.
# Usage: scripts/build-windows.sh [build-dir]        default: build-windows in the checkout
# The DLL ends up in <build-dir>/bin/Vistrel.dll. OpenCV and GoogleTest are built once per
# source version and kept in <build-dir>/deps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
deps=$build/deps
toolchain=$root/cmake/toolchains/x86_64-w64-mingw32.cmake
triple=x86_64-w64-mingw32
jobs=${VISTREL_JOBS:-$(nproc)}  # VISTREL_JOBS caps the parallel jobs on a shared machine

"$root/scripts/install-deps.sh" windows
mkdir -p "$deps"

log() { echo "build-windows: $*" >&2; }

# Options of one cached dependency build, hashed into its folder name together with the
# toolchain, so that changing either rebuilds it.
cache_key() {
    { printf '%s\n' "$@"; cat "$toolchain"; } | sha256sum | cut -c1-12
}

# ---------------------------------------------------------------------------------------
# OpenCV's source, from the same Debian archive that provides libopencv-dev.

# The source version to build: that of the installed libopencv-dev, else its candidate.
opencv_version() {
    local v
    v=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' libopencv-dev 2>/dev/null |
        awk '$1 == "ii" {print $2}')
    if [[ -z $v ]]; then
        v=$(apt-cache policy libopencv-dev | awk '$1 == "Candidate:" {print $2}')
        v=${v%+b[0-9]*}  # a binary-only rebuild keeps its source version
    fi
    [[ -n $v && $v != "(none)" ]] || { log "no libopencv-dev in the apt sources"; exit 1; }
    echo "$v"
}

# Prints the Signed-By field of one apt source entry ("file:n": stanza n of a .sources
# file, line n of a .list file), as deb822 lines, or nothing.
signed_by_of() {
    local file=${1%:*} n=${1##*:}
    [[ -r $file ]] || return 0
    if [[ $file == *.sources ]]; then
        awk -v want="$n" '
            /^#/ { next }
            /^[ \t]*$/ { if (seen) stanza_done = 1; next }
            { if (stanza_done || !seen) { stanza++; stanza_done = 0; seen = 1; infield = 0 } }
            stanza != want { next }
            /^[^ \t]/ { infield = tolower($0) ~ /^signed-by:/ }
            infield { print }' "$file"
    else
        sed -n "${n}p" "$file" | grep -o 'signed-by=[^] ]*' | sed 's/^signed-by=/Signed-By: /' || true
    fi
}

# Writes deb-src entries, one per archive suite and component that offers libopencv-dev,
# derived from the machine's own apt sources (their URIs and keys).
write_source_entries() {
    local offers site release component entry
    offers=$(apt-cache policy libopencv-dev | awk '$NF == "Packages" {print $2, $3}' | sort -u)
    apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' 'Identifier: Packages' |
        sort -u | while read -r site release component entry; do
            grep -qxF "$site $release/$component" <<<"$offers" || continue
            printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$site" "$release" "$component"
            signed_by_of "$entry"
            printf '\n'
        done
}

# Unpacks Debian's OpenCV source (patches applied) into $1 and prints its folder.
fetch_opencv_source() {
    local dest=$1 version=$2 apt=()
    rm -rf "$dest" && mkdir -p "$dest"
    if [[ -z $(apt-cache showsrc opencv 2>/dev/null) ]]; then
        # No deb-src entry on this machine: a private apt state in the build folder, so
        # the system's own configuration and package cache stay as they are.
        local state=$deps/apt
        mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial"
        write_source_entries >"$state/sources.list.d/opencv-source.sources"
        [[ -s $state/sources.list.d/opencv-source.sources ]] || { log "no archive offers libopencv-dev"; exit 1; }
        apt=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/sources.list.d"
             -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache")
        log "reading the source index of $(awk '/^URIs:/ {print $2}' "$state/sources.list.d/opencv-source.sources" | sort -u | tr '\n' ' ')"
        apt-get "${apt[@]}" -qq update
    fi
    log "fetching Debian's OpenCV source $version"
    (cd "$dest" && apt-get "${apt[@]}" -qq source "opencv=$version" >/dev/null)
    find "$dest" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | head -n1
}

# ---------------------------------------------------------------------------------------
# OpenCV core and imgproc as static libraries: no parallel framework (the DLL starts no
# threads), no plugin loading (a DLL looked up beside the host is a planting hole), no
# codecs, UI or accelerators, and nothing downloaded.
opencv_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_LIST=core,imgproc -DBUILD_SHARED_LIBS=OFF -DBUILD_opencv_world=OFF
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
    -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF
    -DBUILD_opencv_js=OFF -DBUILD_PACKAGE=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF
    -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF
    -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF
    -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF -DBUILD_TBB=OFF
    -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include
    -DWITH_PTHREADS_PF=OFF -DWITH_HPX=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF
    -DPARALLEL_ENABLE_PLUGINS=OFF -DHIGHGUI_ENABLE_PLUGINS=OFF -DVIDEOIO_ENABLE_PLUGINS=OFF
    -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_OPENCLAMDFFT=OFF -DWITH_OPENCLAMDBLAS=OFF
    -DWITH_OPENCL_D3D11_NV=OFF -DWITH_DIRECTX=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF
    -DWITH_CUDA=OFF -DWITH_VULKAN=OFF -DWITH_OPENVX=OFF -DWITH_HALIDE=OFF -DWITH_INF_ENGINE=OFF
    -DWITH_NGRAPH=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF
    -DWITH_QUIRC=OFF -DWITH_CAROTENE=OFF -DWITH_ONNX=OFF -DWITH_TIMVX=OFF
    -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF
    -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_IMGCODEC_HDR=OFF
    -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF
    -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_MSMF_DXVA=OFF
    -DWITH_1394=OFF -DWITH_V4L=OFF -DWITH_OBSENSOR=OFF -DWITH_GPHOTO2=OFF -DWITH_XIMEA=OFF
    -DWITH_PVAPI=OFF -DWITH_ARAVIS=OFF -DWITH_LIBREALSENSE=OFF -DWITH_OPENNI=OFF -DWITH_OPENNI2=OFF
    -DWITH_MFX=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_WIN32UI=OFF -DWITH_OPENGL=OFF -DWITH_VTK=OFF
    -DWITH_CLP=OFF -DWITH_CSTRIPES=OFF -DCV_TRACE=OFF -DENABLE_PRECOMPILED_HEADERS=OFF
    -DOPENCV_FORCE_3RDPARTY_BUILD=OFF -DOPENCV_PYTHON_SKIP_DETECTION=ON
)

build_opencv() {
    local version=$1 prefix=$2 work=$deps/opencv-work src
    rm -rf "$deps"/opencv-*  # builds of other versions or options, and any half-done one
    src=$(fetch_opencv_source "$work/source" "$version")
    log "building OpenCV $version core and imgproc (about 270 s on 2 cores)"
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DOPENCV_VCSVERSION="$version" "${opencv_options[@]}" \
        >"$work/configure.log" 2>&1 ||
        { tail -n 40 "$work/configure.log" >&2; exit 1; }
    # OpenCV's scripts log every fetch they attempt after the cache line: there must be none.
    if grep -v '^#use_cache ' "$work/build/CMakeDownloadLog.txt" | grep -q . ||
        grep -q 'Downloading' "$work/configure.log"; then
        grep -i 'download' "$work/configure.log" "$work/build/CMakeDownloadLog.txt" >&2 || true
        log "OpenCV's configuration wanted to download something"
        exit 1
    fi
    if ! grep -Eq 'Parallel framework: +none' "$work/configure.log"; then
        grep -i 'parallel' "$work/configure.log" >&2 || true
        log "OpenCV was configured with a parallel framework"
        exit 1
    fi
    cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log" >&2; exit 1; }
    cmake --install "$work/build" >/dev/null
    cp "$work/configure.log" "$prefix/configure.log"
    rm -rf "$work"
}

opencv_ver=$(opencv_version)
opencv_prefix=$deps/opencv-$opencv_ver-$(cache_key "${opencv_options[@]}")
if [[ -e $opencv_prefix/.complete ]]; then
    log "OpenCV $opencv_ver: cached in $opencv_prefix"
else
    start=$SECONDS
    build_opencv "$opencv_ver" "$opencv_prefix"
    touch "$opencv_prefix/.complete"
    log "OpenCV $opencv_ver built in $((SECONDS - start)) s"
fi
opencv_dir=$(dirname "$(find "$opencv_prefix" -name OpenCVConfig.cmake -print -quit)")

# ---------------------------------------------------------------------------------------
# GoogleTest from Debian's own source in /usr/src/googletest, with the same toolchain.
gtest_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)
gtest_ver=$(dpkg-query -W -f='${Version}' googletest)
gtest_prefix=$deps/googletest-$gtest_ver-$(cache_key "${gtest_options[@]}")
if [[ ! -e $gtest_prefix/.complete ]]; then
    rm -rf "$deps"/googletest-*
    cmake -S /usr/src/googletest -B "$deps/googletest-work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$gtest_prefix" "${gtest_options[@]}" >/dev/null
    cmake --build "$deps/googletest-work" --parallel "$jobs" >/dev/null
    cmake --install "$deps/googletest-work" >/dev/null
    rm -rf "$deps/googletest-work"
    touch "$gtest_prefix/.complete"
fi

# ---------------------------------------------------------------------------------------
# Wine: headless, quiet, its prefix inside the build folder, no Mono or Gecko installers.
# (wine64-preloader, in the windows group, reserves wine's fixed Windows addresses before
# Linux maps anything: without it a few starts in ten thousand fail to map shared data.)
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
emulator="env;-u;DISPLAY;-u;WAYLAND_DISPLAY;WINEPREFIX=$WINEPREFIX;WINEDEBUG=$WINEDEBUG"
emulator+=";WINEDLLOVERRIDES=$WINEDLLOVERRIDES;wine"

(cd "$root" && cmake --preset windows-mingw -B "$build" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
    -DOpenCV_DIR="$opencv_dir" -DGTest_DIR="$gtest_prefix/lib/cmake/GTest")

# One wineserver for the whole run: test discovery at build time and every test then
# skip wine's start-up and its wait for a lingering server (status 2: one already runs).
# wineboot then starts wine's service processes away from ctest's output pipes, which
# they would otherwise hold open after the first test ends.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || [[ $? -eq 2 ]]
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine wineboot --init </dev/null >/dev/null 2>&1

cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
log "built $build/bin/Vistrel.dll"
