"""What the server does with a ".hdl-project" that holds the user's settings and must not
lose them: a file it may not write (mode 0444, or immutable), one that does not parse, members
of the user's own, a link to something that is not a regular file, a server killed while it
writes, and an import whose folder is gone from disk. A change that cannot be saved is told
and not made, so that the settings in use and the file always agree."""

from __future__ import annotations

import os
import pathlib
import random
import shutil
import stat
import subprocess
import tempfile
import threading
import time

import pytest
import pytest_lsp
from pygls.exceptions import JsonRpcException
from pytest_lsp import LanguageClient

import raw
from conftest import (
    FIXTURES,
    MACROS_CHANGED,
    STRUCTURE_CHANGED,
    TESSIVA_BIN,
    WARNING,
    dotfile_text,
    log_messages,
    publications,
    request,
    server_config,
    session,
    shown,
    step,
    warnings,
    write_dotfile,
)
from lsp_wire import frame, notification, set_project_path, uri

REQUEST_FAILED = -32803

# Permission bits do not stop root, so where they must, the server runs as the unprivileged
# user "nobody". Its log name comes from its process id, which may be that of an earlier
# root-run server whose log "nobody" could neither open nor replace: the shell that becomes
# the server removes that stale log first.
UNPRIVILEGED = ["sh", "-c",
                'rm -f "/tmp/tessiva-$$.log"; '
                'exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"', "sh"]
AS_ROOT = os.geteuid() == 0
SERVER_AS_NOBODY = UNPRIVILEGED if AS_ROOT else []
needs_unprivileged_server = pytest.mark.skipif(
    AS_ROOT and shutil.which("setpriv") is None,
    reason="running as root without setpriv: permission bits cannot stop the server",
)


@pytest_lsp.fixture(config=server_config(*SERVER_AS_NOBODY))
async def unprivileged_client(lsp_client: LanguageClient):
    async with session(lsp_client):
        yield


@pytest.fixture
def shared():
    """A folder in /tmp that "nobody" can reach, holding copies of the settings project and
    its dependency; removed at the end whatever its permissions and attributes are then."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="tessiva-project-file-"))
    base.chmod(0o755)
    project = base / "settings_project"
    dependency = base / "settings_dependency"
    shutil.copytree(FIXTURES / "settings_project", project)
    shutil.copytree(FIXTURES / "settings_dependency", dependency)
    yield project, dependency
    subprocess.run(["chattr", "-i", str(project / ".hdl-project")], capture_output=True)
    project.chmod(0o755)
    shutil.rmtree(base)


def dotfile(project: pathlib.Path) -> pathlib.Path:
    return project / ".hdl-project"


async def recompiled(client: LanguageClient) -> dict:
    """{uri: diagnostics} that the editor shows after a "recompile"."""
    await step(client, "recompile", None)
    return shown(client)


# --- a file that may not be written ---


async def assert_changes_told_and_not_made(client: LanguageClient, project, dependency,
                                           reason: str, make_writable):
    file = dotfile(project)
    before = file.read_text()
    rtl_files = [uri(project / "rtl" / "a.sv"), uri(project / "rtl" / "sub" / "c.sv")]
    await step(client, "setProjectPath", {"path": str(project)})
    told = f"Settings not changed: cannot write {file}: {reason}"

    # A request gets the reason as its error, and the editor one warning.
    client.events.clear()
    with pytest.raises(JsonRpcException) as refused:
        await request(client, "excludeResource", {"path": str(project / "rtl")})
    assert (refused.value.code, refused.value.message) == (REQUEST_FAILED, told)
    assert warnings(client) == [told]

    # Notifications: one warning each and nothing else.
    for method, params in [
        ("setMacros", {"macros": [{"name": "M", "value": "1"}]}),
        ("includeResource", {"path": str(project / "top.sv")}),
        ("compiler/addRootUnit", {"path": str(dependency)}),
    ]:
        assert await step(client, method, params) == [WARNING], method
        assert warnings(client) == [told], method
    assert log_messages(client).count(f"[error] Failed to write dotfile: cannot write {file}: "
                                      f"{reason}") == 4
    assert file.read_text() == before

    # Not made: the folder is still compiled, the dependency still missing.
    published = await recompiled(client)
    assert all(published[f] for f in rtl_files)
    assert published[uri(project / "top.sv")]

    # Once the file can be written, a change carries none of the refused ones with it.
    make_writable()
    assert await step(client, "setMacros", {"macros": [{"name": "M", "value": "1"}]}) == [
        MACROS_CHANGED]
    assert file.read_text() == dotfile_text(macros=[("M", "1")])
    published = await recompiled(client)
    assert all(published[f] for f in rtl_files)


@needs_unprivileged_server
async def test_file_of_mode_0444_is_not_written(unprivileged_client: LanguageClient, shared):
    project, dependency = shared
    # The folder lets the server make a file beside it and rename it over the old one:
    # only the file's own mode can stop it.
    project.chmod(0o777)
    dotfile(project).chmod(0o444)
    await assert_changes_told_and_not_made(unprivileged_client, project, dependency,
                                           "Permission denied",
                                           lambda: dotfile(project).chmod(0o666))


async def test_immutable_file_is_not_written(client: LanguageClient, shared):
    project, dependency = shared
    file = dotfile(project)
    if subprocess.run(["chattr", "+i", str(file)], capture_output=True).returncode != 0:
        pytest.skip("chattr +i is not possible here (no such attribute or no right to set it)")
    await assert_changes_told_and_not_made(
        client, project, dependency, "Operation not permitted",
        lambda: subprocess.run(["chattr", "-i", str(file)], check=True))


# --- a file that does not parse ---


async def test_unparsable_file_is_never_written_over(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    dependency = project_copy("settings_dependency")
    file = dotfile(project)
    broken = '{\n  "excludePaths": ["rtl"],\n  "macros": [\n'  # a hand edit half done
    file.write_text(broken)

    def cannot_be_read(told: str, first_words: str):
        # The parser's own message, with where the text stops making sense.
        start = (f"{first_words}: {file} cannot be read ([json.exception.parse_error.101] "
                 "parse error at line 4, column 1: syntax error while parsing value")
        return told.startswith(start) and told.endswith("; mend it, then reload it")

    await step(client, "setProjectPath", {"path": str(project)})
    [told] = warnings(client)
    assert cannot_be_read(told, "Project settings not loaded"), told

    for method, params in [
        ("excludeResource", {"path": str(project / "rtl")}),
        ("includeResource", {"path": str(project / "rtl")}),
        ("setMacros", {"macros": [{"name": "M", "value": "1"}]}),
        ("compiler/addRootUnit", {"path": str(dependency)}),
    ]:
        assert await step(client, method, params) == [WARNING], method
        [told] = warnings(client)
        assert cannot_be_read(told, "Settings not changed"), told
    assert file.read_text() == broken

    # Reloaded while still broken: told again.
    assert WARNING in await step(client, "reloadDotFile")
    # Mended and reloaded: its settings are used, and changes are made again.
    file.write_text(dotfile_text(exclude=["rtl"]))
    assert WARNING not in await step(client, "reloadDotFile")
    assert dict(publications(client))[uri(project / "rtl" / "a.sv")] == []
    assert await step(client, "setMacros", {"macros": [{"name": "M", "value": "1"}]}) == [
        MACROS_CHANGED]
    assert file.read_text() == dotfile_text(exclude=["rtl"], macros=[("M", "1")])


# --- members of the user's own ---


async def test_users_own_members_are_kept_on_every_write(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    dependency = project_copy("settings_dependency")
    file = dotfile(project)
    file.write_text('{\n'
                    '  "comment": "Ask Ana before changing the macros",\n'
                    '  "excludePaths": [],\n'
                    '  "imports": [],\n'
                    '  "version": 2,\n'
                    '  "macros": [],\n'
                    '  "projectSuppressions": [],\n'
                    '  "tool": {\n'
                    '    "name": "lint", "args": [1, 2.50]\n'
                    '  }\n'
                    '}\n')
    own = ('  "comment": "Ask Ana before changing the macros",\n'
           '  "version": 2,\n'
           '  "tool": {\n'
           '    "name": "lint", "args": [1, 2.50]\n'
           '  }')

    def with_own(**members) -> str:
        return dotfile_text(**members)[:-len("\n}")] + ",\n" + own + "\n}"

    rtl = project / "rtl"
    await step(client, "setProjectPath", {"path": str(project)})
    for (method, params), members in [
        (("excludeResource", {"path": str(rtl)}), {"exclude": [rtl]}),
        (("setMacros", {"macros": [{"name": "M", "value": "1"}]}),
         {"exclude": [rtl], "macros": [("M", "1")]}),
        (("compiler/addRootUnit", {"path": str(dependency)}),
         {"exclude": [rtl], "imports": [dependency], "macros": [("M", "1")]}),
        (("compiler/removeRootUnit", {"path": str(dependency)}),
         {"exclude": [rtl], "macros": [("M", "1")]}),
        (("includeResource", {"path": str(rtl)}), {"macros": [("M", "1")]}),
    ]:
        assert WARNING not in await step(client, method, params), method
        assert file.read_text() == with_own(**members), method


# --- a link to something that is not a regular file ---


def make_special_file(kind: str, path: pathlib.Path):
    if kind == "FIFO":
        os.mkfifo(path)
        return stat.S_ISFIFO
    # A node of the null device's numbers: were it replaced, only this copy would go.
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs root")
    return stat.S_ISCHR


@pytest.mark.parametrize("kind", ["FIFO", "device"])
async def test_link_to_a_file_that_is_not_regular_is_not_replaced(client: LanguageClient,
                                                                  project_copy, tmp_path, kind):
    project = project_copy("settings_project")
    dependency = project_copy("settings_dependency")
    file = dotfile(project)
    target = tmp_path / "target"
    is_kind = make_special_file(kind, target)

    # Linked before the project opens: the file cannot be read, so nothing is changed.
    file.unlink()
    file.symlink_to(target)
    await step(client, "setProjectPath", {"path": str(project)})
    assert warnings(client) == [f"Project settings not loaded: {file} cannot be read (it is not "
                                "a regular file); mend it, then reload it"]
    assert await step(client, "setMacros", {"macros": []}) == [WARNING]
    assert is_kind(os.lstat(target).st_mode)

    # Linked after it was read: adding a root unit writes without reading first.
    file.unlink()
    write_dotfile(project)
    await step(client, "reloadDotFile")
    file.unlink()
    file.symlink_to(target)
    assert await step(client, "compiler/addRootUnit", {"path": str(dependency)}) == [WARNING]
    assert warnings(client) == [
        f"Settings not changed: cannot write {file}: {target} is not a regular file"]
    assert is_kind(os.lstat(target).st_mode)
    assert file.is_symlink()


# --- killed while writing ---

MACRO_LISTS = [[{"name": f"M{i}", "value": f"{version}_{i}" * 4} for i in range(1500)]
               for version in ("first", "second")]


def killed_while_writing(command: list[str], project: pathlib.Path, seconds: float) -> str:
    """Starts a server, opens the project, sends a stream of "setMacros" that rewrite the file,
    kills the server with SIGKILL after `seconds`, and returns the file's text."""
    process = raw.start_server(command=command)
    messages = [set_project_path(project)] + [
        notification("setMacros", {"macros": MACRO_LISTS[i % 2]}) for i in range(60)]

    def feed():
        try:
            for message in messages:
                process.stdin.write(frame(message))
            process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass  # killed meanwhile

    writer = threading.Thread(target=feed)
    writer.start()
    time.sleep(seconds)
    process.kill()
    process.wait()
    writer.join()
    return dotfile(project).read_text()


@pytest.mark.parametrize("folder_writable", [True, False],
                         ids=["folder writable", "folder read-only, file writable"])
def test_file_is_whole_whenever_the_server_is_killed(shared, folder_writable):
    project, _ = shared
    command = [TESSIVA_BIN]
    if not folder_writable:
        # No file can be made beside it: the server refuses to write rather than write in
        # place, where a kill would leave the file cut.
        if AS_ROOT and shutil.which("setpriv") is None:
            pytest.skip("running as root without setpriv: the folder cannot be made read-only "
                        "for the server")
        command = SERVER_AS_NOBODY + [TESSIVA_BIN]
        dotfile(project).chmod(0o666)
        project.chmod(0o555)
    initial = dotfile(project).read_text()
    wholes = {initial} | {dotfile_text(macros=[(m["name"], m["value"]) for m in macros])
                          for macros in MACRO_LISTS}
    rng = random.Random(25)
    seen = set()
    for round_number in range(25):
        text = killed_while_writing(command, project, rng.uniform(0.05, 0.8))
        assert text in wholes, f"round {round_number}: a cut file of {len(text)} bytes"
        seen.add(text)
    if folder_writable:
        assert seen - {initial}, "no round got as far as a write"
    else:
        assert seen == {initial}
        result = raw.run_server([set_project_path(project),
                                 notification("setMacros", {"macros": []})], command=command)
        told = [m["params"]["message"] for m in result.messages
                if m.get("method") == WARNING]
        assert told == [f"Settings not changed: cannot write {dotfile(project)}: no temporary "
                        f"file can be made in {project} (Permission denied), and written in "
                        "place the file could be left cut"]


# --- an import gone from disk ---


async def test_remove_root_unit_takes_out_an_import_gone_from_disk(client: LanguageClient,
                                                                   project_copy, tmp_path):
    project = project_copy("settings_project")
    dependency = project_copy("settings_dependency")
    never_there = tmp_path / "deleted_before_opening"
    write_dotfile(project, imports=[dependency, never_there])
    top = uri(project / "top.sv")
    await step(client, "setProjectPath", {"path": str(project)})
    assert dict(publications(client)).get(top, []) == []  # the dependency brings lib_core

    # Gone before the project was opened: the file still lists it.
    sent = await step(client, "compiler/removeRootUnit", {"path": str(never_there)})
    assert sent[0] == STRUCTURE_CHANGED and WARNING not in sent
    assert dotfile(project).read_text() == dotfile_text(imports=[dependency])

    # Gone while the project is open.
    shutil.rmtree(dependency)
    sent = await step(client, "compiler/removeRootUnit", {"path": str(dependency)})
    assert sent[0] == STRUCTURE_CHANGED and WARNING not in sent
    assert dotfile(project).read_text() == dotfile_text()
    assert dict(publications(client))[top] != []  # lib_core is missing again

    # Gone from the file too: nothing is left to remove.
    assert await step(client, "compiler/removeRootUnit", {"path": str(dependency)}) == [WARNING]
    assert warnings(client) == ["Path does not exist"]
