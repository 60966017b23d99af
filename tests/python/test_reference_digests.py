"""The demo scene and the benchmark scenes give, bit for bit, the coefficients that the build
before the streamed output and the painting and query shortcuts wrote (digests in
data/reference_digests.json, written by reference_digests.py from that build), with one thread
and with two."""

import json

import pytest

from reference_digests import DIGEST_FILE, RUNS, compute, run_key

EXPECTED = json.loads(DIGEST_FILE.read_text())


@pytest.mark.parametrize("scene, cells, scheme", RUNS, ids=[run_key(*r) for r in RUNS])
def test_coefficients_equal_the_reference_build(tmp_path, scene, cells, scheme):
    expected = EXPECTED[run_key(scene, cells, scheme)]
    assert len(expected) >= 2
    for threads in (1, 2):
        assert compute(scene, cells, scheme, tmp_path / f"t{threads}", threads=threads) == expected, threads
