"""Headless Chromium driven through the DevTools protocol over a pipe
(--remote-debugging-pipe: commands on the browser's descriptor 3, answers and
events on its descriptor 4, each a JSON text ended by NUL). Nothing but the
standard library and the browser itself; nothing is downloaded.

    with Browser(work_dir) as browser:
        page = browser.page
        page.open("file:///.../report.html")
        page.evaluate("document.title")
"""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import time

# Where the browser is: DUPFINDER_CHROMIUM, else the first of these on PATH.
BROWSER_NAMES = ("chromium", "chromium-browser", "google-chrome")


def find_browser():
    chosen = os.environ.get("DUPFINDER_CHROMIUM")
    if chosen:
        return chosen
    for name in BROWSER_NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, work_dir, width=1280, height=900, timezone="UTC"):
        executable = find_browser()
        if executable is None:
            raise BrowserError("no Chromium found (scripts/install-deps.sh tests installs it)")
        os.makedirs(work_dir, exist_ok=True)
        self.work_dir = work_dir
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        arguments = [
            executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-extensions", "--mute-audio", "--hide-scrollbars",
            "--user-data-dir=" + os.path.join(work_dir, "profile"), "--remote-debugging-pipe",
        ]
        # Chromium's sandbox cannot start as root; users' runs keep it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            arguments.append("--no-sandbox")
        arguments.append("about:blank")

        def give_pipes():
            # Moved out of the way first: either end may itself be 3 or 4,
            # and dup2 onto itself would keep its close-on-exec flag.
            reading = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
            writing = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self._log = open(os.path.join(work_dir, "chromium.log"), "wb")
        self._process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                         preexec_fn=give_pipes, close_fds=False)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        self.dialogs = []
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            self.page = Page(self, session, width, height, timezone)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        if self._process.poll() is None:
            try:
                self._send("Browser.close", {}, None)
                self._process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self._process.kill()
                self._process.wait()
        for descriptor in (self._to_browser, self._from_browser):
            try:
                os.close(descriptor)
            except OSError:
                pass
        self._log.close()

    # ---------------------------------------------------------------- protocol
    def _send(self, method, params, session):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            written = os.write(self._to_browser, data)
            data = data[written:]
        return self._next_id

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("the browser did not answer in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("the browser closed its pipe (see chromium.log)")
            self._buffer += chunk
        text, self._buffer = self._buffer.split(b"\0", 1)
        message = json.loads(text)
        if message.get("method") == "Page.javascriptDialogOpening":
            # A dialog would stop the page: note it and dismiss it.
            self.dialogs.append(message["params"])
            self._send("Page.handleJavaScriptDialog", {"accept": False}, message.get("sessionId"))
        return message

    def call(self, method, params=None, session=None, timeout=60):
        wanted = self._send(method, params or {}, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self._events.append(message)

    def wait_for_event(self, method, matches=lambda params: True, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            for k, event in enumerate(self._events):
                if event["method"] == method and matches(event.get("params", {})):
                    del self._events[k]
                    return event.get("params", {})
            message = self._receive(deadline)
            if "method" in message:
                self._events.append(message)

    def events(self, method):
        """The events of that kind received so far, taken out of the queue."""
        taken = [event.get("params", {}) for event in self._events if event["method"] == method]
        self._events = [event for event in self._events if event["method"] != method]
        return taken


class Page:
    def __init__(self, browser, session, width, height, timezone):
        self.browser = browser
        self.session = session
        for domain in ("Page", "Runtime", "Network"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        self.call("Emulation.setTimezoneOverride", {"timezoneId": timezone})

    def call(self, method, params=None, timeout=60):
        return self.browser.call(method, params, self.session, timeout)

    def open(self, url, timeout=60):
        """Loads the page and waits for its load event; the seconds it took."""
        self.browser.events("Page.loadEventFired")
        started = time.monotonic()
        self.call("Page.navigate", {"url": url})
        self.browser.wait_for_event("Page.loadEventFired", timeout=timeout)
        return time.monotonic() - started

    def evaluate(self, expression, timeout=60):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def exceptions(self):
        return self.browser.events("Runtime.exceptionThrown")

    def requested_urls(self):
        return [event["request"]["url"] for event in self.browser.events("Network.requestWillBeSent")]

    def centre_of(self, selector):
        point = self.evaluate(f"""(() => {{
            const found = document.querySelector({json.dumps(selector)});
            if (!found) return null;
            found.scrollIntoView({{block: 'center', inline: 'center'}});
            const r = found.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        }})()""")
        if point is None:
            raise BrowserError(f"nothing matches {selector}")
        return point

    def move_mouse(self, x, y):
        self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})

    def click_at(self, x, y):
        self.move_mouse(x, y)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def click(self, selector):
        self.click_at(*self.centre_of(selector))

    def type_text(self, selector, text):
        self.click(selector)
        self.call("Input.insertText", {"text": text})

    def settle(self):
        """Waits until the page has drawn two frames."""
        self.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")

    def resize(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def prefer_color_scheme(self, scheme):
        """"dark" or "light", as the system's setting would ask."""
        self.call("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def screenshot(self, path, whole_page=False):
        """The view as a PNG; with whole_page, the page from top to bottom."""
        params = {"format": "png"}
        if whole_page:
            params["captureBeyondViewport"] = True
            width, height = self.evaluate("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
            params["clip"] = {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}
        data = self.call("Page.captureScreenshot", params)["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def allow_downloads(self, directory):
        os.makedirs(directory, exist_ok=True)
        self.browser.call("Browser.setDownloadBehavior",
                          {"behavior": "allowAndName", "downloadPath": directory, "eventsEnabled": True})
        self.download_directory = directory

    def click_and_download(self, selector, timeout=30):
        """Clicks, waits for the download it starts and returns its bytes."""
        self.click(selector)
        begun = self.browser.wait_for_event("Browser.downloadWillBegin", timeout=timeout)
        guid = begun["guid"]
        self.browser.wait_for_event("Browser.downloadProgress",
                                    lambda params: params["guid"] == guid and params["state"] != "inProgress",
                                    timeout=timeout)
        with open(os.path.join(self.download_directory, guid), "rb") as saved:
            return begun["suggestedFilename"], saved.read()
