"""Emacs 28 with Debian's eglot 1.9 and the README's set-up, on the example project in a folder
named with a non-ASCII letter: M-. into another file of the project opens it under its right
name and leaves it to the one server of the project. eglot 1.9 makes a file name of a URI
without decoding the percent-encoded UTF-8, which the README's advice mends."""

import os

import pytest

from conftest import EGLOT, field

eglot = pytest.mark.parametrize("session", [EGLOT], indirect=True, ids=lambda e: e.name)


@eglot
def test_a_definition_in_another_file_opens_under_its_name_with_the_one_server(session):
    _, result = session
    counter = os.path.join(result["project"], "rtl", "counter.sv")
    assert "\u00e9" in counter
    assert field(result, "definition_buffer") == {
        "file": counter, "servers": 1, "same_server": True}
