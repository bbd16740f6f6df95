"""Files per second of vistrel.batch.crop_files against the number of workers, on a Dask
LocalCluster and on the local process pool, with where one file's time goes in one process.

    PYTHONPATH=build/python-package python3 bench/batch_scaling.py [--workers 1,2,4,8] FILE...
    build/bin/vistrel-synth -S 1920x1080 -n 334 -j 4 DIR | head -n 2000 > list.txt
    PYTHONPATH=build/python-package python3 bench/batch_scaling.py @list.txt

Prints a Markdown table for BENCHMARKS.md. Each worker is a process with one thread; every
run reads the same files, after one untimed pass that puts them in the page cache.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from typing import Callable, List

import numpy as np

import vistrel
from vistrel import batch
from vistrel.files import file_row, opencv

# Files timed stage by stage in this process: enough for stable medians.
_STAGE_SAMPLE = 100


def stage_times(paths: List[str]) -> dict:
    """Median milliseconds per file of reading the bytes, decoding them and cropping."""
    cv2 = opencv()
    cv2.setNumThreads(1)
    read, decode, crop, row = [], [], [], []
    for path in paths[:_STAGE_SAMPLE]:
        start = time.perf_counter()
        data = np.fromfile(path, dtype=np.uint8)
        after_read = time.perf_counter()
        image = cv2.imdecode(data, cv2.IMREAD_COLOR)
        after_decode = time.perf_counter()
        vistrel.crop_image(image)
        after_crop = time.perf_counter()
        file_row(path)
        after_row = time.perf_counter()
        read.append(after_read - start)
        decode.append(after_decode - after_read)
        crop.append(after_crop - after_decode)
        row.append(after_row - after_crop)
    return {name: 1000 * statistics.median(values)
            for name, values in (("read", read), ("decode", decode), ("crop", crop), ("row", row))}


def timed(run: Callable[[], List[dict]], count: int) -> float:
    start = time.perf_counter()
    rows = run()
    elapsed = time.perf_counter() - start
    assert len(rows) == count and not any("error" in r for r in rows), "a file gave no answer"
    return count / elapsed


def main() -> int:
    parser = argparse.ArgumentParser(fromfile_prefix_chars="@", description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--workers", default="1,2,4,8", help="worker counts, comma-separated")
    parser.add_argument("--repeat", type=int, default=2, help="runs per setting; the best is kept")
    args = parser.parse_args()
    paths = [path for path in args.files if path.strip()]
    counts = [int(value) for value in args.workers.split(",")]

    # OpenCV's own threads in the workers would compete with the other workers.
    os.environ["OPENCV_FOR_THREADS_NUM"] = "1"
    from distributed import Client, LocalCluster

    for path in paths:  # into the page cache
        with open(path, "rb") as file:
            while file.read(1 << 20):
                pass
    stages = stage_times(paths)
    print(f"# {len(paths)} files, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
    print(f"# one file in this process, medians of {min(len(paths), _STAGE_SAMPLE)}: "
          + ", ".join(f"{name} {value:.1f} ms" for name, value in stages.items()))
    print()
    print("| workers | Dask LocalCluster (files/s) | local pool (files/s) | Dask, against one worker | Dask, per worker |")
    print("|---|---|---|---|---|")
    first = 0.0
    for count in counts:
        with LocalCluster(n_workers=count, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
                Client(cluster) as client:
            dask_rate = max(timed(lambda: batch.crop_files(paths, client=client), len(paths))
                            for _ in range(args.repeat))
        pool_rate = max(timed(lambda: batch.crop_files(paths, workers=count), len(paths))
                        for _ in range(args.repeat))
        first = first or dask_rate / count
        print(f"| {count} | {dask_rate:.0f} | {pool_rate:.0f} | {dask_rate / first:.2f}× | {dask_rate / count:.1f} |",
              flush=True)
    # The scheduler's share: one task per file instead of chunks, at the most workers.
    with LocalCluster(n_workers=counts[-1], threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        single = timed(lambda: batch.crop_files(paths, client=client, chunk_size=1), len(paths))
    print()
    print(f"# {counts[-1]} Dask workers, one task per file: {single:.0f} files/s")
    print(f"# load average {os.getloadavg()[0]:.1f} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
