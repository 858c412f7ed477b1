"""The rig's copy of the card's facts against the card stand-in's own
tables, as its cardsim_facts program prints them: the faults the rig offers,
the queue count and the dump-log record size its verdict rests on, and the
stand-in's settings the rig sets from its options."""

import pytest

from riglib import facts
from riglib.options import parser
from riglib.runner import PASSED_SETTINGS, card_env
from rigtest import card_facts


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
