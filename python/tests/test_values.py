"""What reflexdb reads: the columns, every kind of cell, and the records in
order however they are pulled (iteration, fetchmany, read)."""

import codecs
import datetime
import encodings
import encodings.aliases
import json
import math
import pathlib
import pkgutil

import pytest

import reflexdb
from conftest import jsonl_rows, same_values


def test_columns_describe_the_fields(mixed):
    with reflexdb.open(mixed.path) as db:
        columns = db.columns
    assert [c.name for c in columns] == mixed.names
    assert [c.kind for c in columns] == mixed.kinds
    assert [c.width for c in columns] == [f["width"] for f in mixed.fields]
    names = {0: "left", 1: "centre", 2: "right"}
    assert [c.alignment for c in columns] == [names[f["align"]] for f in mixed.fields]
    by_name = {c.name: c for c in columns}
    # Price: numeric format 34 (fixed); Born: date format 49.
    assert by_name["Price"].display == reflexdb.Display(kind=3, flags=0, detail=0)
    assert by_name["Born"].display == reflexdb.Display(kind=6, flags=0x100, detail=1672)


def test_every_cell_reads_back_as_written(mixed):
    with reflexdb.open(mixed.path) as db:
        rows = list(db)
    assert rows == mixed.rows
    # The comparison above treats 0.0 == -0.0 and 1 == 1.0 alike: check the types.
    types = {"text": str, "number": float, "date": datetime.date, "integer": int}
    for row in rows:
        for value, kind in zip(row, mixed.kinds):
            assert value is None or type(value) is types[kind]


def test_empty_cells_are_none_and_empty_texts_are_empty_strings(mixed, fixtures):
    _, rows = reflexdb.read(mixed.path)
    column = {name: i for i, name in enumerate(mixed.names)}
    assert rows[6][column["Name"]] == ""  # a text of no characters
    assert rows[1][column["Notes"]] == ""  # a memo of no characters
    assert rows[11][column["Price"]] is None
    assert rows[4][column["Born"]] is None and rows[4][column["Qty"]] is None
    assert all(row[column["Unused"]] is None for row in rows)
    # A memo whose block is missing is an empty text, and the cells after it
    # stay in their own columns.
    lost = reflexdb.read(fixtures("lostmemo").path)[1]
    assert lost[0] == ("", "text1", 1.5, "memo two", "text2")


@pytest.mark.parametrize("case", ["mixed", "many", "lostmemo", "names"])
def test_rows_are_those_rfxdump_prints_as_jsonl(fixtures, case):
    fx = fixtures(case)
    _, rows = reflexdb.read(fx.path)
    assert rows == fx.rows
    assert rows == jsonl_rows(fx.path, fx.kinds)


def test_doubles_keep_infinities_nan_and_the_sign_of_zero(fixtures):
    fx = fixtures("numbers")
    _, rows = reflexdb.read(fx.path)
    assert same_values(rows, fx.rows)
    values = [row[0] for row in rows]
    assert values[0] is None and values[1] == float("-inf") and math.isnan(values[2])
    assert math.copysign(1.0, values[3]) == -1.0


def test_raw_texts_come_through_as_surrogate_escapes(fixtures):
    fx = fixtures("numbers")
    _, rows = reflexdb.read(fx.path, encoding="raw")
    want = [bytes(row[1], "cp437").decode("utf-8", "surrogateescape") for row in fx.rows]
    assert [row[1] for row in rows] == want
    assert [row[1].encode("utf-8", "surrogateescape") for row in rows] == [
        bytes(row[1], "cp437") for row in fx.rows
    ]


def test_raw_names_come_through_as_surrogate_escapes(mixed, tmp_path):
    # A field name is read through the decoder as a text is: raw, its bytes
    # need not be UTF-8 ("C\x82ty", an e acute in the file's code page).
    data = open(mixed.path, "rb").read()
    assert data.count(b"City") == 1
    path = tmp_path / "raw_name.rfx"
    path.write_bytes(data.replace(b"City", b"C\x82ty"))
    with reflexdb.open(str(path), encoding="raw") as db:
        names = [column.name for column in db.columns]
        assert len(db.fetchall()) == len(mixed.rows)
    assert names[2].encode("utf-8", "surrogateescape") == b"C\x82ty"
    assert names[:2] + names[3:] == mixed.names[:2] + mixed.names[3:]
    assert [c.name for c in reflexdb.open(str(path)).columns][2] == "C\u00e9ty"


@pytest.mark.parametrize("encoding", ["cp437", "shift_jis", "raw"])
def test_a_nul_in_a_text_is_kept(mixed, tmp_path, encoding):
    # A str holds NUL; only outputs that cannot hold one replace it. The
    # single-byte code page is decoded through a table, Shift JIS through
    # iconv.
    data = open(mixed.path, "rb").read()
    assert data.count(b"Oslo") == 1
    path = tmp_path / "nul.rfx"
    path.write_bytes(data.replace(b"Oslo", b"Os\0o"))
    _, rows = reflexdb.read(str(path), encoding=encoding)
    assert "Os\0o" in [row[2] for row in rows]
    assert len(rows) == len(mixed.rows)


@pytest.mark.parametrize("jobs", [1, 3])
def test_texts_read_back_character_for_character(fixtures, jobs):
    # Every length to 40, plain or with an accent, a block or a NUL at each
    # place, each text twice, among others of its length: in tuples, in a
    # frame, and raw (the file's bytes, those above 0x7F as surrogates).
    fx = fixtures("texts")
    want = [row[1] for row in fx.rows]
    assert [row[1] for row in reflexdb.read(fx.path, jobs=jobs)[1]] == want
    assert reflexdb.read_pandas(fx.path, jobs=jobs)["T"].tolist() == want
    # Compared as strs: encoding a malformed str back may still give its bytes.
    raw = [row[1] for row in reflexdb.read(fx.path, encoding="raw", jobs=jobs)[1]]
    assert raw == [text.encode("cp437").decode("utf-8", "surrogateescape") for text in want]


def test_names_are_unique_and_keep_their_case(fixtures):
    fx = fixtures("names")
    with reflexdb.open(fx.path) as db:
        assert [c.name for c in db.columns] == fx.names
    assert "Name" in fx.names and "NAME" in fx.names


def test_a_database_without_records_has_columns_and_no_rows(fixtures):
    fx = fixtures("truncated")
    columns, rows = reflexdb.read(fx.path)
    assert [c.name for c in columns] == fx.names and rows == []


def test_multi_piece_memos_are_whole(mixed):
    _, rows = reflexdb.read(mixed.path)
    notes = mixed.names.index("Notes")
    lengths = sorted(len(row[notes]) for row in rows)
    assert lengths[-1] == 1000 and 300 in lengths and 256 in lengths and 129 in lengths


def test_fetchmany_and_iteration_share_one_position(many):
    with reflexdb.open(many.path) as db:
        first = next(db)
        batch = db.fetchmany(5000)  # crosses the batch the iteration read ahead
        rest = [row for row in db]
        assert db.fetchmany(10) == [] and db.fetchall() == []
    assert [first] + batch + rest == many.rows
    assert len(batch) == 5000


@pytest.mark.parametrize("size", [0, 1, 999, 4096, 25000])
def test_fetchmany_gives_at_most_size_rows(many, size):
    with reflexdb.open(many.path) as db:
        got = []
        while True:
            rows = db.fetchmany(size) if size else []
            assert len(rows) <= size
            got += rows
            if len(rows) < size or not size:
                break
    assert got == (many.rows if size else [])


@pytest.mark.parametrize("limit", [0, 1, 13, 14, 100])
def test_read_stops_at_the_limit(mixed, limit):
    columns, rows = reflexdb.read(mixed.path, limit=limit)
    assert [c.name for c in columns] == mixed.names
    assert rows == mixed.rows[:limit]


def test_paths_may_be_path_objects_or_bytes(mixed):
    for path in (pathlib.Path(mixed.path), mixed.path.encode()):
        _, rows = reflexdb.read(path, limit=2)
        assert rows == mixed.rows[:2]


def python_text_codecs():
    """Every text codec Python knows, by its own name."""
    names = set(encodings.aliases.aliases.values())
    names |= {module.name for module in pkgutil.iter_modules(encodings.__path__)}
    found = set()
    for name in names:
        try:
            info = codecs.lookup(name)
        except LookupError:
            continue
        if getattr(info, "_is_text_encoding", True):
            found.add(info.name)
    return sorted(found)


# Codecs for names rather than texts, which the bytes of these texts are
# not: their errors are theirs.
# The text codecs that cannot decode every byte string: transforms of
# names and of escapes, and the codec that decodes nothing.
NOT_FOR_TEXTS = {"idna", "punycode", "undefined", "unicode-escape"}


def test_every_text_codec_python_knows_reads_the_texts_or_is_refused_at_the_call(mixed):
    cities = [bytes.fromhex(row["t"]) for row in (r[2] for r in mixed_spec(mixed)) if row]
    codecs_known = python_text_codecs()
    named = {codecs.lookup(n).name for n in ("mac_roman", "euc_jp", "utf_16_le", "shift_jis_2004")}
    assert len(codecs_known) > 90 and named <= set(codecs_known)
    refused = set()
    for name in codecs_known:
        try:
            db = reflexdb.open(mixed.path, encoding=name)
        except LookupError as e:
            assert "cannot decode every byte string" in str(e) and repr(name) in str(e)
            refused.add(name)
            continue
        with db:
            assert len(db.fetchall()) == len(mixed.rows), name
    assert refused == NOT_FOR_TEXTS
    # Through iconv or through Python's codec, the texts are those Python's
    # codec gives, whatever the case of the name.
    for name in ["mac_roman", "MAC_ROMAN", "utf_16_le", "shift_jis_2004", "Latin-1", "cp1252", "koi8_r"]:
        got = [row[2] for row in reflexdb.read(mixed.path, encoding=name)[1] if row[2] is not None]
        assert got == [city.decode(name, "replace") for city in cities], name


@pytest.mark.parametrize(
    "aliases",
    [
        # 0xDB is the euro sign in Python's mac_roman, the currency sign in
        # iconv's MACINTOSH: every name of the codec reads it as the codec does.
        ("mac_roman", "macroman", "macintosh", "MACINTOSH"),
        ("cp932", "ms_kanji", "mskanji", "ms932"),
        ("cp437", "437", "ibm437", "IBM437"),
        ("latin_1", "latin1", "iso-8859-1", "l1", "8859"),
    ],
    ids=lambda a: a[0],
)
def test_every_name_of_a_codec_decodes_as_the_codec(fixtures, aliases):
    texts = fixtures("texts")
    raw = [row[1].encode("utf-8", "surrogateescape") for row in reflexdb.read(texts.path, encoding="raw")[1]]
    assert any(b"\xdb" in text for text in raw)
    for name in aliases:
        assert codecs.lookup(name).name == codecs.lookup(aliases[0]).name
        got = [row[1] for row in reflexdb.read(texts.path, encoding=name)[1]]
        assert got == [text.decode(aliases[0], "replace") for text in raw], name


@pytest.mark.parametrize("name", ["idna", "IDNA", "punycode", "undefined", "unicode_escape"])
def test_a_codec_that_cannot_decode_every_byte_string_is_refused_at_the_call(fixtures, name):
    # ASCII records alone would read through idna; the call is refused
    # before any record, not in the middle of a read.
    plain = fixtures("plain")
    for call in (
        lambda: reflexdb.open(plain.path, encoding=name, limit=1),
        lambda: reflexdb.read(plain.path, encoding=name, limit=1),
        lambda: reflexdb._reflexdb is not None and reflexdb.read(plain.path, encoding=name, columns=[0]),
    ):
        with pytest.raises(LookupError, match="cannot decode every byte string") as caught:
            call()
        assert not isinstance(caught.value, UnicodeError)


def mixed_spec(fx):
    with open(fx.path[: -len(".rfx")] + ".json", encoding="utf-8") as f:
        return json.load(f)["rows"]


@pytest.mark.parametrize("name", ["raw", "RAW", "Raw"])
def test_raw_is_raw_in_any_case(mixed, name):
    rows = reflexdb.read(mixed.path, encoding=name)[1]
    assert rows[0][0].encode("utf-8", "surrogateescape") == b"Zo\x89 M\x81ller"


@pytest.mark.parametrize("name, error", [("no-such-code-page", "no-such-code-page"), ("base64", "not a text")])
def test_an_unknown_encoding_is_named_as_typed(mixed, name, error):
    with pytest.raises(LookupError, match=error):
        reflexdb.open(mixed.path, encoding=name)


def test_the_encoding_decides_how_texts_read(mixed):
    _, rows = reflexdb.read(mixed.path, encoding="latin-1", limit=1)
    assert rows[0][0] == b"Zo\x89 M\x81ller".decode("latin-1")
    assert rows[0][0] != mixed.rows[0][0]


def test_numbers_are_the_doubles_stored(mixed):
    _, rows = reflexdb.read(mixed.path)
    price = mixed.names.index("Price")
    got = [row[price] for row in rows]
    want = [row[price] for row in mixed.rows]
    assert [None if v is None else v.hex() for v in got] == [
        None if v is None else v.hex() for v in want
    ]
    assert not any(isinstance(v, float) and math.isnan(v) for v in got)


def test_a_closed_database_reads_no_more(mixed):
    db = reflexdb.open(mixed.path)
    assert not db.closed
    db.close()
    db.close()
    assert db.closed
    with pytest.raises(ValueError):
        db.fetchmany(1)
    with pytest.raises(ValueError):
        next(db)
