"""Many files at once: one row per file, the rows that ``python -m vistrel`` prints, in input
order, from a local process pool or from the workers of a Dask cluster.

>>> import vistrel.batch
>>> rows = vistrel.batch.crop_files(paths)                      # a process per core
>>> from dask.distributed import Client
>>> rows = vistrel.batch.crop_files(paths, client=Client("tcp://scheduler:8786"))

Tasks carry file names and give back rows: each worker reads its files itself, from storage
it shares with the caller, and loads the package's libraries itself, so no pixels pass
through the scheduler. Files go in chunks, so that a million files make thousands of tasks
rather than a million. A chunk whose worker dies is run again on another worker by the
scheduler; each chunk's rows are taken once, from the one result the scheduler keeps.
"""

from __future__ import annotations

import math
import multiprocessing
import os
from collections import deque
from concurrent.futures import ProcessPoolExecutor
from typing import Any, Deque, Iterable, Iterator, List, Optional, Sequence

from . import __version__
from .clip import DEFAULT_FRAMES
from .files import file_fields, file_row

__all__ = ["crop_files", "iter_rows"]

# Chunks per worker thread: the last chunks end unevenly, and more, smaller chunks even that out.
_CHUNKS_PER_THREAD = 4
# A chunk run again after its worker died costs at most this many files twice, and the rows
# come back in steps of at most this many.
_LARGEST_CHUNK = 64


def _crop_chunk(paths: Sequence[Any], refine: bool, frames: int) -> List[dict]:
    """The rows of one chunk, on a worker: the worker's own package reads the files."""
    return [file_row(path, refine=refine, frames=frames) for path in paths]


def _worker_version() -> str:
    return __version__


def _cores() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _chunk_size(count: int, threads: int) -> int:
    return max(1, min(_LARGEST_CHUNK, math.ceil(count / (max(threads, 1) * _CHUNKS_PER_THREAD))))


def _chunks(paths: List[Any], size: int) -> List[List[Any]]:
    return [paths[start : start + size] for start in range(0, len(paths), size)]


def _error_rows(paths: Sequence[Any], message: str) -> List[dict]:
    return [{**file_fields(path), "error": message} for path in paths]


def _check_workers(client) -> int:
    """The cluster's worker threads, after checking that every worker runs this version."""
    try:
        versions = client.run(_worker_version)
    except Exception as error:  # noqa: BLE001 - said once, with what to do about it
        raise RuntimeError(
            f"the Dask workers cannot run vistrel.batch ({type(error).__name__}: {error}): "
            "install the package on each worker"
        ) from error
    other = {worker: version for worker, version in versions.items() if version != __version__}
    if other:
        raise RuntimeError(f"the Dask workers run other versions of vistrel than {__version__}: {other}")
    return sum(client.nthreads().values())


def _on_cluster(client, chunks: List[List[Any]], refine: bool, frames: int) -> Iterator[List[dict]]:
    from distributed import KilledWorker

    # pure=False: a file may change between two calls, so no result is shared by key.
    futures: Deque[Any] = deque(client.map(_crop_chunk, chunks, refine=refine, frames=frames, pure=False))
    try:
        for chunk in chunks:
            future = futures.popleft()
            try:
                rows = future.result()
            except KilledWorker as error:
                # The scheduler gave the chunk to a worker that died, again and again: one of
                # its files may be what kills them.
                rows = _error_rows(chunk, f"failed: every worker that read it died ({error})")
            finally:
                future.release()
            yield rows
    finally:
        # A caller that stops early leaves no work behind on the cluster.
        if futures:
            client.cancel(list(futures))


def _on_pool(workers: int, chunks: List[List[Any]], refine: bool, frames: int) -> Iterator[List[dict]]:
    if len(chunks) <= 1:
        # Starting processes costs more than one chunk.
        yield from (_crop_chunk(chunk, refine, frames) for chunk in chunks)
        return
    methods = multiprocessing.get_all_start_methods()
    # A fresh server process forks the workers: nothing of the caller's threads is copied.
    context = multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")
    pool = ProcessPoolExecutor(max_workers=min(workers, len(chunks)), mp_context=context)
    futures: Deque[Any] = deque()
    try:
        futures.extend(pool.submit(_crop_chunk, chunk, refine, frames) for chunk in chunks)
        for chunk in chunks:
            future = futures.popleft()
            try:
                rows = future.result()
            except Exception as error:  # noqa: BLE001 - a lost worker process gives error rows
                rows = _error_rows(chunk, f"failed: {type(error).__name__}: {error}")
            yield rows
    finally:
        # A caller that stops early waits for no chunk that has not started.
        for future in futures:
            future.cancel()
        pool.shutdown(wait=True)


def iter_rows(
    paths: Iterable[Any],
    *,
    refine: bool = False,
    client=None,
    workers: Optional[int] = None,
    chunk_size: Optional[int] = None,
    frames: int = DEFAULT_FRAMES,
) -> Iterator[dict]:
    """The rows of ``crop_files``, each as soon as it and every row before it are done."""
    listed = [os.fspath(path) for path in paths]
    if frames < 2:
        raise ValueError(f"a clip is sampled at least 2 frames, not {frames}")
    if client is not None:
        threads = _check_workers(client)
        chunks = _chunks(listed, chunk_size or _chunk_size(len(listed), threads))
        produced = _on_cluster(client, chunks, refine, frames)
    else:
        if workers is not None and workers < 1:
            raise ValueError(f"workers must be at least 1, not {workers}")
        count = workers or _cores()
        chunks = _chunks(listed, chunk_size or _chunk_size(len(listed), count))
        produced = _on_pool(count, chunks, refine, frames)
    for rows in produced:
        yield from rows


def crop_files(
    paths: Iterable[Any],
    *,
    refine: bool = False,
    client=None,
    workers: Optional[int] = None,
    chunk_size: Optional[int] = None,
    frames: int = DEFAULT_FRAMES,
) -> List[dict]:
    """One row per file, in input order: the dicts that ``python -m vistrel`` prints, with
    {"file":...,"error":...} for a file that cannot be answered.

    paths: file names (str, bytes or path-like) as the workers see them.
    refine: add the refined locator's answer to each row ("refined").
    client: a ``dask.distributed.Client``; the chunks are mapped over its cluster's workers,
        each of which needs this package, of this version, installed. Without one, a local
        pool of ``workers`` processes (default: one per core).
    chunk_size: files per task (default: about four chunks per worker thread, at most 64).
    frames: frames sampled from each clip.

    Raises RuntimeError when the cluster's workers cannot run this package, ValueError for
    bad arguments. A chunk whose every worker died gives error rows for its files.
    """
    return list(iter_rows(paths, refine=refine, client=client, workers=workers,
                          chunk_size=chunk_size, frames=frames))
