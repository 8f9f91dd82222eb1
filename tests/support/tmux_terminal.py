"""A real terminal for the tests of full-screen programs: a tmux server of
its own (its own socket, no configuration read), one window running the
command, keys sent as a user types them and the screen read back as text.

    with Terminal(["dupfind", "--review", "tree"], cwd=work, width=80, height=24) as term:
        term.wait_for("dupfind review")
        term.keys("j", "Space")
        print(term.screen())
"""
import os
import shutil
import subprocess
import tempfile
import time


def available():
    return shutil.which("tmux") is not None


class Timeout(AssertionError):
    pass


class Terminal:
    def __init__(self, command, cwd, width=80, height=24, env=None):
        self.directory = tempfile.mkdtemp(prefix="tmux-")
        self.socket = os.path.join(self.directory, "socket")
        self.status_file = os.path.join(self.directory, "status")
        self.stty_file = os.path.join(self.directory, "stty")
        environment = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TZ": "UTC"}
        environment.update(env or {})
        exports = " ".join("%s=%s" % (name, _quoted(value)) for name, value in environment.items())
        unset = "unset NO_COLOR; " if "NO_COLOR" not in environment else ""
        # The terminal's settings before and after, and the exit status, for the tests.
        script = "%sstty -a > %s.before; %s %s; echo $? > %s; stty -a > %s.after; sleep 600" % (
            unset, _quoted(self.stty_file), exports, " ".join(_quoted(word) for word in command),
            _quoted(self.status_file), _quoted(self.stty_file))
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                   "-c", cwd, "sh", "-c", script)
        self._tmux("set-option", "-g", "status", "off")
        self.resize(width, height)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.directory, ignore_errors=True)

    def _tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket] + list(arguments), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode("utf-8", "replace")

    def keys(self, *keys):
        """Keys by tmux's names ("Enter", "Space", "C-c", "PageDown") or as text."""
        self._tmux("send-keys", "-t", "0", *keys)

    def type(self, text):
        self._tmux("send-keys", "-t", "0", "-l", text)

    def screen(self):
        """The screen's lines, as many as it has, each without its trailing spaces."""
        text = self._tmux("capture-pane", "-p", "-t", "0")
        return [line.rstrip() for line in text.split("\n")][:self.height]

    def text(self):
        return "\n".join(self.screen())

    def resize(self, width, height):
        self.width, self.height = width, height
        self._tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def wait_for(self, wanted, timeout=10.0):
        """Waits until the screen holds `wanted` (a text, or a test of the
        screen's text); returns the screen's text."""
        test = wanted if callable(wanted) else (lambda text: wanted in text)
        deadline = time.monotonic() + timeout
        while True:
            text = self.text()
            # A screen caught while it is drawn would match too early: it must
            # stay the same a moment.
            if test(text):
                time.sleep(0.03)
                if self.text() == text:
                    return text
                continue
            if time.monotonic() > deadline:
                raise Timeout("the screen never showed %r; it shows:\n%s" % (wanted, text))
            time.sleep(0.01)

    def pane_pid(self):
        return int(self._tmux("display-message", "-p", "-t", "0", "#{pane_pid}").strip())

    def exit_status(self, timeout=10.0):
        """The command's exit status once it has ended."""
        deadline = time.monotonic() + timeout
        while not _read(self.status_file).strip():
            if time.monotonic() > deadline:
                raise Timeout("the program did not end; the screen shows:\n" + self.text())
            time.sleep(0.01)
        while not _read(self.stty_file + ".after").strip():  # stty -a after it
            time.sleep(0.01)
        return int(_read(self.status_file))

    def terminal_settings(self):
        """`stty -a` before the command and after it."""
        return _read(self.stty_file + ".before"), _read(self.stty_file + ".after")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _quoted(word):
    return "'" + str(word).replace("'", "'\\''") + "'"
