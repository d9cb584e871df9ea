"""A pytest plugin of the end-to-end and editor tests: the run's temporary folders (tmp_path
and its kind) lie in one new folder below the system's, removed when the run ends, so that a
run leaves nothing of its own in /tmp; pytest would keep the last three runs' folders. A
--basetemp given on the command line is left to pytest, as it is without this plugin."""

from __future__ import annotations

import shutil
import tempfile

import pytest

_made: list[str] = []


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config: pytest.Config):
    # Before pytest's own temporary-folder plugin reads the option.
    if config.option.basetemp is None:
        config.option.basetemp = tempfile.mkdtemp(prefix="tessiva-pytest-")
        _made.append(config.option.basetemp)


def pytest_unconfigure(config: pytest.Config):
    while _made:
        shutil.rmtree(_made.pop(), ignore_errors=True)
