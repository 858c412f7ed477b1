"""Headless Chromium for the page tests (Debian's chromium): a page's DOM
as the browser built it, a screenshot at a window size, and the requests
the page made, from the browser's network log. Each call runs one browser
in a session of its own with a new, empty profile, and leaves no process
behind."""

import json
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

CHROMIUM = shutil.which("chromium")
TIMEOUT_S = 120

needs_chromium = pytest.mark.skipif(
    CHROMIUM is None, reason="no chromium on this host: Debian's chromium package, which "
                             "the rig's test packages install, renders the pages")

# Nothing of the browser's own: no first-run pages, no updates, no sync,
# no QUIC; and no name resolves, so that nothing it might still try
# leaves the host.
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--host-resolver-rules=MAP * ~NOTFOUND"]


def run_chromium(page, *flags):
    """Chromium on the file page with flags; its standard output."""
    with tempfile.TemporaryDirectory(prefix="rig-chromium-") as profile:
        argv = [CHROMIUM, *FLAGS, f"--user-data-dir={profile}", *flags,
                "file://" + os.path.abspath(page)]
        # Its sandbox cannot start as root; as any other user it keeps it.
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise AssertionError(f"chromium did not end within {TIMEOUT_S} s on {page}")
        finally:
            # Its helpers (zygote, crash handler) are in its session.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        assert proc.returncode == 0, f"chromium on {page}: exit status {proc.returncode}: {err}"
        return out


def dom(page):
    """The page's DOM, serialised, once it has loaded."""
    return run_chromium(page, "--dump-dom")


def screenshot(page, out, width, height):
    run_chromium(page, f"--window-size={width},{height}", f"--screenshot={out}")
    with open(out, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", f"no screenshot of {page} in {out}"


def page_requests(page, log):
    """The URLs the page asked for over the network, from the browser's
    network log: the requests on behalf of a file:// page (the browser's
    own, of no page, are not the page's)."""
    run_chromium(page, f"--log-net-log={log}", "--dump-dom")
    with open(log) as f:
        doc = json.load(f)
    start = doc["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [e["params"]["url"] for e in doc["events"]
            if e["type"] == start and
            e.get("params", {}).get("network_isolation_key", "").startswith("file://")]
