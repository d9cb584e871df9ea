"""The editor configurations of README.md as the editor tests run them: the fenced block that
follows a "tested by tests/editors: NAME" comment, with the binary's path put in. Reading them
from the README keeps what users copy and what is tested the same text."""

import pathlib
import re

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
PLACEHOLDER = "/path/to/tessiva/build/tessiva"


def readme_config(name: str, binary: str) -> str:
    text = README.read_text()
    marker = f"<!-- tested by tests/editors: {name} -->"
    assert text.count(marker) == 1, f"README.md has no single {marker!r}"
    block = re.match(r"\s*```\w*\n(.*?)\n```", text.split(marker, 1)[1], re.S)
    assert block, f"no fenced block follows {marker!r} in README.md"
    config = block.group(1)
    assert config.count(PLACEHOLDER) == 1, f"the {name} block names {PLACEHOLDER} not once"
    return config.replace(PLACEHOLDER, binary)
