"""The rig's copy of the fixed facts against their owners, as the facts
program (cardsim_facts) prints them: the card's contract (queues, counters,
dump-log record, key and hash lengths), the card stand-in's tables (the
faults the rig offers, its settings the rig sets from its options) and
rxfan's defaults and limits (its key, test flow, ring room, frames and the
ranges of its options). The rig's own key parser is held to the shared
table of key texts that rxfan, rsscheck and the contract run too."""

import argparse
import os

import pytest

from riglib import facts, options
from riglib.options import parser
from riglib.runner import PASSED_SETTINGS, card_env
from rigtest import TOP, card_facts


@pytest.fixture(scope="module")
def card():
    return card_facts()


def test_faults(card):
    faults = {f["name"]: None if f["arg"] is None else (f["arg"], f["min"], f["max"])
              for f in card["faults"]}
    # The card states "none" when it has no fault (what the rig's fault
    # check holds a run without --fault to); the rig asks for it by naming
    # no fault.
    assert faults.pop("none") is None
    assert faults == facts.FAULTS
    assert list(faults) == list(facts.FAULTS), "the rig lists the faults in the card's order"


def test_queues_and_record(card):
    assert (card["queues"], card["record_size"]) == (facts.QUEUES, facts.RECORD)


def test_contract(card):
    contract = card["contract"]
    assert contract["queues"] == facts.QUEUES
    assert 1 << contract["counter_bits"] == facts.COUNTER_WRAP
    assert contract["record_size"] == facts.RECORD
    assert contract["record_digits"].encode() == facts.RECORD_DIGITS
    assert contract["key_words"] == facts.KEY_WORDS
    assert tuple(contract["hash_lengths"]) == facts.HASH_LENS
    assert (contract["symmetric_key_word"],) * facts.KEY_WORDS == facts.DEFAULT_KEY
    # The programming writes rxfan's default key and length where the
    # register map puts them.
    regs = {w["offset"]: w["value"] for w in contract["program"]}
    key_at = contract["registers"]["key"]
    assert tuple(regs[key_at + 4 * w] for w in range(facts.KEY_WORDS)) == facts.DEFAULT_KEY
    assert regs[contract["registers"]["hash_len"]] == facts.DEFAULT_HASH_LEN


def test_rxfan_defaults(card):
    rxfan = card["rxfan"]
    assert tuple(rxfan["default_key"]) == facts.DEFAULT_KEY
    assert rxfan["default_hash_len"] == facts.DEFAULT_HASH_LEN
    assert tuple(rxfan["test_flow"]) == facts.TEST_FLOW
    assert rxfan["ring_room"] == facts.DEFAULT_RING_ROOM
    assert rxfan["frame_len"] == facts.FRAME_BYTES
    assert tuple(rxfan["frame_shapes"]) == facts.FRAME_SHAPES
    assert tuple(rxfan["frame_sizes"]) == facts.FRAME_SIZES
    assert rxfan["most_sizes"] == facts.MOST_SIZES
    assert rxfan["most_flows"] == facts.MOST_FLOWS
    assert rxfan["most_window"] == facts.MOST_WINDOW
    assert rxfan["most_rate_pps"] == facts.MOST_RATE_PPS
    assert tuple(rxfan["idle_modes"]) == facts.IDLE_MODES
    assert rxfan["link_mbps_default"] == facts.DEFAULT_LINK_GBPS * 1000
    assert rxfan["wire_overhead_bytes"] == facts.WIRE_OVERHEAD_BYTES


def test_settings_the_rig_sets(card):
    known = {s["name"] for s in card["settings"]}
    env = card_env(dict.fromkeys(PASSED_SETTINGS, "1"), "/r", line_flows=1, seed=1,
                   fault="stall")
    given = {name for name in env if name.startswith("CARDSIM_")}
    assert given and given - known == set()


# The rig's options whose value goes to a setting of the card as it stands:
# the rig must refuse what the card would, with its own message.
@pytest.mark.parametrize("option, dest, setting", [
    ("--line-flows", "line_flows", "CARDSIM_FLOWS"),
    ("--seed", "seed", "CARDSIM_SEED"),
])
def test_option_ranges(card, option, dest, setting):
    row = next(s for s in card["settings"] if s["name"] == setting)
    for n in (row["min"], row["max"]):
        assert getattr(parser().parse_args(["run", option, str(n)]), dest) == n
    with pytest.raises(SystemExit):
        parser().parse_args(["run", option, str(row["max"] + 1)])


def key_cases(option):
    """The rows of tests/data/card-keys.tsv for one option: (the value as
    given, what it reads as or None when refused)."""
    path = os.path.join(TOP, "tests", "data", "card-keys.tsv")
    with open(path, encoding="ascii") as f:
        rows = [line.rstrip("\n").split("\t") for line in f
                if line.strip() and not line.startswith("#")]
    assert all(len(r) == 3 for r in rows), f"{path}: a row without three columns"
    found = [(text, None if want == "refused" else want) for name, text, want in rows
             if name == option]
    assert found, f"{path}: no rows of {option}"
    return found


@pytest.mark.parametrize("option, parse, read", [
    ("key", options.key_words, lambda want: tuple(int(w, 16) for w in want.split(","))),
    ("hash-len", options.hash_len, int),
])
def test_key_text_as_the_shared_table_reads_it(option, parse, read):
    for text, want in key_cases(option):
        if want is None:
            with pytest.raises(argparse.ArgumentTypeError):
                parse(text)
        else:
            assert parse(text) == read(want), text
