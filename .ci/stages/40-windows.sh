#!/usr/bin/env bash
# The Windows DLL: cross-built with mingw-w64 (OpenCV built from Debian's source on a fresh
# clone), its PE file checked, the DLL host and the unit suite run under wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build-windows.sh build-windows
