"""The engine option pdf_vt_job read from Python values (through the boundary
probe, which reads the option as PdfEngine.new does): shapes, metadata
conversion, limits and the job's own checks."""
import math

import pytest

P = "PDF_VT_JOB_INVALID: "
DEPTH = P + "DPM exceeds depth 16 or 10000 values per node"
KINDS = P + "DPM values must be strings, booleans, numbers, lists or dictionaries"


@pytest.fixture
def read(probe):
    return lambda job: probe._dispatch(None, "probe.read_pdf_vt_job", [job])


def job_with(metadata=None, records=None):
    job = {"id": "job"}
    if metadata is not None:
        job["metadata"] = metadata
    if records is not None:
        job["records"] = records
    return job


def nested(levels):
    """`levels` lists around a 1: inside metadata it sits at depth levels + 1."""
    value = 1
    for _ in range(levels):
        value = [value]
    return value


def test_no_job_and_full_job(read):
    assert read(None) is None
    job = {"id": "j", "metadata": {"b": 1, "a": [True, 1.0, "x", {"k": 0}]},
           "records": [{"id": "r1", "documents": [{"id": "d1", "metadata": {"n": -5}}, {"id": "d2"}]},
                       {"id": "r2", "metadata": {}, "documents": [{"id": "d1"}]}]}
    assert read(job) == {
        "id": "j", "metadata": {"a": [True, 1.0, "x", {"k": 0}], "b": 1},
        "records": [{"id": "r1", "metadata": {}, "documents": [{"id": "d1", "metadata": {"n": -5}},
                                                               {"id": "d2", "metadata": {}}]},
                    {"id": "r2", "metadata": {}, "documents": [{"id": "d1", "metadata": {}}]}]}
    # Value kinds: booleans before integers, integers and reals apart.
    meta = read(job_with({"t": True, "i": 1, "f": 1.0}))["metadata"]
    assert [type(meta[k]) for k in ("t", "i", "f")] == [bool, int, float]
    assert read(job_with()) == {"id": "job", "metadata": {}, "records": []}


@pytest.mark.parametrize("job, exc, message", [
    ({}, ValueError, P + "id is required"),
    ({"id": "x", "name": "n"}, ValueError, P + 'unknown field "name"'),
    ({"name": "n"}, ValueError, P + 'unknown field "name"'),  # before the id is looked at
    ({"id": "x", "a\t\"\\\x00\x01é'": 1}, ValueError, P + 'unknown field "a\\t\\"\\\\\\0\\u{1}é\'"'),
    ([], TypeError, "expected dict"),
    ({"id": 5}, TypeError, None),
    ({"id": "x", 7: 1}, TypeError, None),
    ({"id": "x", "records": ({"id": "r", "documents": []},)}, TypeError, "expected list"),
    ({"id": "x", "records": [{"id": "r"}]}, ValueError, P + "record documents are required"),
    ({"id": "x", "records": [{"id": "r", "documents": {}}]}, TypeError, "expected list"),
    ({"id": "x", "records": [{"id": "r", "documents": []}]}, ValueError,
     P + "each record requires at least one document"),
    ({"id": "x", "records": [{"id": "r", "documents": [{"id": "d", "records": []}]}]}, ValueError,
     P + 'unknown field "records"'),
    ({"id": "x", "metadata": ["a"]}, ValueError, P + "metadata must be a dictionary"),
    ({"id": "x", "metadata": None}, ValueError, KINDS),
    ({"id": "x", "metadata": {"k": (1,)}}, ValueError, KINDS),
    ({"id": "x", "metadata": {"k": b"x"}}, ValueError, KINDS),
    ({"id": "x", "metadata": {"k": 2 ** 63}}, ValueError, P + "DPM integers must fit signed 64-bit values"),
    ({"id": "x", "metadata": {1: "v"}}, TypeError, None),
    ({"id": "   "}, ValueError, P + "IDs must be nonempty strings of at most 4096 bytes"),
    ({"id": "j" * 4097}, ValueError, P + "IDs must be nonempty strings of at most 4096 bytes"),
    ({"id": "x", "records": [{"id": "r", "documents": [{"id": "d"}]}, {"id": "r", "documents": [{"id": "d"}]}]},
     ValueError, P + "record IDs must be unique"),
    ({"id": "x", "records": [{"id": "r", "documents": [{"id": "d"}, {"id": "d"}]}]}, ValueError,
     P + "document IDs must be unique within a record"),
])
def test_refused_jobs(read, job, exc, message):
    with pytest.raises(exc) as e:
        read(job)
    assert type(e.value) is exc
    if message is not None:
        assert str(e.value) == message


@pytest.mark.parametrize("metadata, message", [
    ({"k": nested(15)}, None),
    ({"k": nested(16)}, DEPTH),  # refused while reading
    ({f"k{i}": 0 for i in range(9999)}, None),
    ({f"k{i}": 0 for i in range(10000)}, DEPTH),
    ({"": 1}, P + "DPM keys must contain 1 through 127 UTF-8 bytes"),  # read, then refused by the check
    ({"k" * 127: 1}, None),
    ({"é" * 64: 1}, P + "DPM keys must contain 1 through 127 UTF-8 bytes"),
    ({"s": "x" * 65536}, None),
    ({"s": "x" * 65537}, P + "DPM strings must be at most 65536 bytes"),
    ({"r": 1e39}, P + "DPM real values must be finite and within the PDF reader's single-precision range"),
    ({"r": 1e-50}, P + "DPM real values must be finite and within the PDF reader's single-precision range"),
    ({"r": math.inf}, P + "DPM real values must be finite and within the PDF reader's single-precision range"),
    ({"a": 0.0, "b": -0.0, "c": 1e-45, "d": 3.4028235e38}, None),
])
def test_metadata_limits(read, metadata, message):
    if message is None:
        assert read(job_with(metadata))["metadata"].keys() == metadata.keys()
        # The same metadata on a document of a record has its own budget.
        read(job_with(metadata, [{"id": "r", "metadata": metadata, "documents": [{"id": "d", "metadata": metadata}]}]))
    else:
        with pytest.raises(ValueError) as e:
            read(job_with(metadata))
        assert str(e.value) == message
