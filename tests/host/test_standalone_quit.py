"""The Standalone plug-in quits cleanly on the signals a terminal (SIGINT) and a desktop session's
logout or a service manager (SIGTERM) send: it exits with status 0, writes its settings file with
what it saves on quit (window position, audio setup, the plug-in's state), and leaves no process it
started behind (the window's web views run in child processes of their own), and logs no failed
assertion and no leaked object on the way.

Needs a display (scripts/test.sh runs the tests on Xvfb) and YELT_STANDALONE, the built executable.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

STANDALONE = os.environ.get("YELT_STANDALONE", "")

# Bounds that only stop a hung run; a clean quit takes a small fraction of them.
WINDOW_TIMEOUT_S = 60
EXIT_TIMEOUT_S = 15
CHILDREN_TIMEOUT_S = 10


def read_stat(pid):
    """(parent pid, start time, state) of a process, or None once it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: the fields after it are split safely.
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[19]), fields[0]


def descendants(root_pid):
    """Every living descendant of a process, each as (pid, start time) so a reused pid is not mistaken."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            stat = read_stat(int(entry.name))
            if stat is not None:
                children.setdefault(stat[0], []).append((int(entry.name), stat[1]))

    found, queue = [], [root_pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


def still_running(process):
    """True while the same process (same start time) exists and is not a zombie."""
    stat = read_stat(process[0])
    return stat is not None and stat[1] == process[1] and stat[2] != "Z"


def window_of(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            capture_output=True, text=True)
    return result.stdout.split()


class StandaloneQuitTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(STANDALONE, os.X_OK), f"YELT_STANDALONE={STANDALONE!r} is not an executable")
        self.assertTrue(os.environ.get("DISPLAY"), "needs a display: run under scripts/test.sh or Xvfb")
        self.assertIsNotNone(shutil.which("xdotool"), "xdotool is not installed (scripts/setup.sh installs it)")
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="yelt-standalone-home-"))
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self):
        environment = dict(os.environ, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                           XDG_DATA_HOME=str(self.home / ".local/share"), XDG_CACHE_HOME=str(self.home / ".cache"))
        log = open(self.home / "standalone.log", "w+")
        self.addCleanup(log.close)
        process = subprocess.Popen([STANDALONE], env=environment, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)

        def stop_if_still_running():
            if process.poll() is None:
                process.kill()
                process.wait()
        self.addCleanup(stop_if_still_running)

        deadline = time.monotonic() + WINDOW_TIMEOUT_S
        while not window_of(process.pid):
            self.assertIsNone(process.poll(), f"the Standalone exited before showing its window:\n{self.log()}")
            self.assertLess(time.monotonic(), deadline, "the Standalone showed no window")
            time.sleep(0.1)
        return process

    def log(self):
        path = self.home / "standalone.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def settings(self):
        path = self.home / ".config" / "Yelt.settings"
        self.assertTrue(path.is_file(), f"no settings file at {path}")
        return {value.get("name"): value.get("val") for value in ElementTree.parse(path).getroot().iter("VALUE")}

    def test_quit_signals_end_the_standalone_as_a_quit_request(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal_number.name):
                (self.home / ".config" / "Yelt.settings").unlink(missing_ok=True)
                process = self.start()
                children = descendants(process.pid)

                process.send_signal(signal_number)
                try:
                    status = process.wait(timeout=EXIT_TIMEOUT_S)
                except subprocess.TimeoutExpired:
                    self.fail(f"still running {EXIT_TIMEOUT_S} s after {signal_number.name}:\n{self.log()}")

                self.assertEqual(status, 0, f"exit status after {signal_number.name}:\n{self.log()}")
                # The plug-in logs failed assertions, and at exit the classes of objects still alive.
                self.assertNotRegex(self.log(), "JUCE Assertion failure|Leaked objects detected",
                                    f"after {signal_number.name}")

                # Written only on the way out: the window's position by the window, the plug-in's
                # state by the quit request; a process killed by the signal writes neither.
                values = self.settings()
                for name in ("windowX", "windowY", "filterState"):
                    self.assertIn(name, values)
                self.assertTrue(values["filterState"])

                deadline = time.monotonic() + CHILDREN_TIMEOUT_S
                while any(map(still_running, children)) and time.monotonic() < deadline:
                    time.sleep(0.1)
                left_behind = [child for child in children if still_running(child)]
                for pid, _ in left_behind:
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual(left_behind, [], "processes started by the Standalone outlived it")


if __name__ == "__main__":
    unittest.main()
