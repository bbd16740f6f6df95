"""vistrel.batch on a Dask LocalCluster of two worker processes and on the local pool: the
rows equal the single-process rows, in input order, for generated screens, DICOM files and
clips with bad files among them, also when a worker is killed while it works."""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List

import pytest

import vistrel
from vistrel import batch
from vistrel.files import file_row

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
pytest.importorskip("cv2", reason="python3-opencv is not installed")

SYNTH = os.environ.get("VISTREL_TEST_SYNTH", "")
pytestmark = pytest.mark.skipif(not os.path.isfile(SYNTH), reason="needs VISTREL_TEST_SYNTH (ctest -L python)")

# Long enough that a worker killed while it reads one is caught in the middle of it.
SLOW_CLIP_FRAMES = 60


def synth(folder: Path, *options: str) -> List[str]:
    done = subprocess.run([SYNTH, *options, str(folder)], check=True, capture_output=True, text=True)
    return done.stdout.split()


@pytest.fixture(scope="module")
def archive(tmp_path_factory) -> List[str]:
    """Screens of several scenes and sizes (one without a scan), DICOM files single and
    multi-frame, steady and lift-off clips, and files that cannot be answered, mixed."""
    root = tmp_path_factory.mktemp("archive")
    screens = synth(root / "screens", "-s", "sector", "-s", "linear", "-s", "none", "-S", "640x480", "-S", "320x240")
    for variant in ("rgb", "monochrome2", "rle"):
        synth(root / f"dicom-{variant}", "-s", "dual", "-S", "480x360", "--dicom", variant)
    synth(root / "dicom-cine", "-s", "sector", "-S", "320x240", "--clip", "steady", "--frames", "4", "--dicom", "rgb")
    for kind in ("steady", "liftoff"):
        synth(root / f"clip-{kind}", "-s", "sector", "-S", "480x360", "--clip", kind, "--frames", "12")
    dicom = sorted(str(p) for p in root.glob("dicom-*/*.dcm"))
    clips = sorted(str(p) for p in root.glob("clip-*/*.mkv"))
    bad = root / "bad"
    bad.mkdir()
    (bad / "notes.png").write_text("not an image\n")
    (bad / "notes.mkv").write_text("not a clip\n")
    (bad / "empty.png").write_bytes(b"")
    (bad / "folder.png").mkdir()
    broken = [str(bad / name) for name in ("notes.png", "notes.mkv", "empty.png", "folder.png", "missing.png")]
    mixed = []
    for group in (screens, dicom, clips, broken):
        mixed.extend(group)
    # Interleaved so that every chunk holds several kinds.
    return mixed[::2] + mixed[1::2]


@pytest.fixture(scope="module")
def single(archive: List[str]) -> Dict[bool, List[dict]]:
    """The single-process rows, without and with the refined answer."""
    return {refine: [file_row(path, refine=refine) for path in archive] for refine in (False, True)}


def test_the_archive_holds_every_kind_of_row(single: Dict[bool, List[dict]]) -> None:
    # Else the comparisons below would compare less than they claim.
    rows = single[False]
    assert sum("error" in row for row in rows) >= 6  # the bad files and the cine OpenCV cannot read
    assert any(row.get("found") is False for row in rows)
    assert sum("basis" in row for row in rows) == 2
    assert sum(row["file"].endswith(".dcm") and bool(row.get("found")) for row in rows) == 3
    assert all("refined" in row for row in single[True] if "error" not in row)


def local_cluster(**options):
    return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                    dashboard_address=":0", **options)


@pytest.fixture(scope="module")
def client():
    with local_cluster() as cluster, distributed.Client(cluster) as connected:
        yield connected


@pytest.mark.parametrize("refine", [False, True])
@pytest.mark.parametrize("chunk_size", [None, 3])
def test_cluster_rows_equal_single_process_rows(client, archive, single, refine: bool, chunk_size) -> None:
    rows = batch.crop_files(archive, refine=refine, client=client, chunk_size=chunk_size)
    assert rows == single[refine]


def test_local_pool_rows_equal_single_process_rows(archive, single) -> None:
    assert batch.crop_files(archive, workers=2, chunk_size=4) == single[False]


@pytest.mark.skipif(sys.platform == "win32", reason="file names are bytes only on POSIX")
def test_names_of_any_kind_come_back_as_given(client, archive, tmp_path: Path) -> None:
    odd = os.fsdecode(bytes(tmp_path) + b"/caf\xe9.png")
    Path(odd).write_bytes(Path(archive[0]).read_bytes())
    paths = [Path(archive[0]), os.fsencode(archive[1]), odd]
    expected = [file_row(os.fspath(path)) for path in paths]
    assert bytes(expected[2]["file_bytes"]) == os.fsencode(odd)
    assert batch.crop_files(paths, client=client, chunk_size=1) == expected


def test_a_caller_that_stops_early_leaves_no_task_behind(client, archive) -> None:
    rows = batch.iter_rows(archive, client=client, chunk_size=1)
    assert next(rows)["file"] == archive[0]
    rows.close()
    deadline = time.monotonic() + 10
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) == 0


@pytest.fixture(scope="module")
def slow(archive: List[str], single: Dict[bool, List[dict]], tmp_path_factory) -> tuple:
    """The archive with a long clip in each of the first two chunks of two, so that both
    workers are in the middle of a file when one is killed; and its single-process rows."""
    clips = synth(tmp_path_factory.mktemp("slow"), "-s", "sector", "-s", "linear", "-S", "480x360",
                  "--clip", "steady", "--frames", str(SLOW_CLIP_FRAMES))
    paths, rows = list(archive), list(single[False])
    for index, clip in zip((0, 2), clips):
        paths.insert(index, clip)
        rows.insert(index, file_row(clip))
    return paths, rows


def kill_a_busy_worker(client, running: threading.Thread) -> str:
    """Waits until both workers hold a chunk, then kills one of them with SIGKILL; answers
    with the address of the worker killed."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and running.is_alive():
        busy = [worker for worker, keys in client.processing().items() if keys]
        if len(busy) == 2:
            victim = busy[0]
            pid = client.run(os.getpid, workers=[victim])[victim]
            os.kill(pid, signal.SIGKILL)
            return victim
        time.sleep(0.01)
    raise AssertionError("the workers never both held a chunk")


def run_in_thread(function) -> tuple:
    result: dict = {}

    def target() -> None:
        try:
            result["rows"] = function()
        except BaseException as error:  # noqa: BLE001 - handed to the test
            result["error"] = error

    thread = threading.Thread(target=target)
    thread.start()
    return thread, result


def test_a_worker_killed_mid_run_loses_nothing_and_repeats_nothing(slow: tuple) -> None:
    paths, expected_rows = slow
    with local_cluster() as cluster, distributed.Client(cluster) as connected:
        thread, result = run_in_thread(lambda: batch.crop_files(paths, client=connected, chunk_size=2))
        victim = kill_a_busy_worker(connected, thread)
        thread.join(60)
        assert not thread.is_alive()
        assert "error" not in result, result.get("error")
        rows = result["rows"]
        # The scheduler saw the death: the victim's address is gone from the cluster.
        assert victim not in connected.scheduler_info()["workers"]
    assert [row["file"] for row in rows] == [row["file"] for row in expected_rows]
    assert rows == expected_rows


def test_a_chunk_whose_every_worker_died_gets_error_rows(slow: tuple) -> None:
    paths, expected_rows = slow
    import dask

    # No second chance: the chunk that the killed worker held fails as if it killed every worker.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        with local_cluster() as cluster, distributed.Client(cluster) as connected:
            thread, result = run_in_thread(lambda: batch.crop_files(paths, client=connected, chunk_size=2))
            kill_a_busy_worker(connected, thread)
            thread.join(60)
            assert not thread.is_alive()
    assert "error" not in result, result.get("error")
    rows = result["rows"]
    assert [row["file"] for row in rows] == [row["file"] for row in expected_rows]
    lost = [index for index, row in enumerate(rows) if "died" in row.get("error", "")]
    assert lost, "no chunk was lost with the worker"
    # Whole chunks of two, in place; every other row as a single process gives it.
    assert all(set(range(index - index % 2, min(index - index % 2 + 2, len(rows)))) <= set(lost) for index in lost)
    for index, (row, expected) in enumerate(zip(rows, expected_rows)):
        if index in lost:
            assert list(row) == ["file", "error"] and row["file"] == expected["file"]
        else:
            assert row == expected


class _FakeClient:
    """As much of a Client as the check asks: what run() answers for two workers, or raises."""

    def __init__(self, answer) -> None:
        self.answer = answer

    def run(self, function):
        if isinstance(self.answer, Exception):
            raise self.answer
        return {"tcp://127.0.0.1:1": vistrel.__version__, "tcp://127.0.0.1:2": self.answer}

    def nthreads(self):
        return {"tcp://127.0.0.1:1": 1, "tcp://127.0.0.1:2": 1}


@pytest.mark.parametrize("answer, message", [
    ("0.9.0", r"other versions of vistrel than .*'tcp://127\.0\.0\.1:2': '0\.9\.0'"),
    (ModuleNotFoundError("No module named 'vistrel'"), r"cannot run vistrel\.batch .*No module named 'vistrel'.*install the package on each worker"),
])
def test_workers_that_cannot_give_this_versions_rows_are_refused(answer, message: str) -> None:
    with pytest.raises(RuntimeError, match=message):
        batch.crop_files(["a.png"], client=_FakeClient(answer))


def cli(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "vistrel", *args], capture_output=True, text=True)


# FFmpeg's own log lines ("[matroska,webm @ 0x...] ...") come from other processes and may land
# in the middle of one of ours.
_FFMPEG_LOG = re.compile(r"\[[^\]\n]* @ 0x[0-9a-f]+\] [^\n]*")


def messages(stderr: str) -> List[str]:
    return [line for line in _FFMPEG_LOG.sub("", stderr).splitlines() if line.startswith("vistrel: ")]


def test_the_command_line_on_a_scheduler_prints_the_serial_lines(client, archive) -> None:
    address = client.scheduler.address
    serial = cli(*archive)
    for options in (["--scheduler", address], ["--jobs", "2"]):
        spread = cli(*options, *archive)
        assert spread.returncode == serial.returncode == 2, spread.stderr
        assert spread.stdout == serial.stdout
        assert [json.loads(line)["file"] for line in spread.stdout.splitlines()] == archive
        assert messages(spread.stderr) == messages(serial.stderr)


def test_the_command_line_without_a_scheduler_says_so(archive) -> None:
    done = cli("--scheduler", "tcp://127.0.0.1:9", "--timeout", "0.5", archive[0])
    assert done.returncode == 2 and done.stdout == ""
    assert "Traceback" not in done.stderr and done.stderr.startswith("vistrel: ")
