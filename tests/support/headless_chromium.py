"""Headless Chromium driven over the DevTools protocol on a pipe (standard
library only, no websocket): opens a page, records what a test must see
(console errors, page exceptions, dialogs, network requests) and takes
screenshots. Shared by the page test and the render benchmark."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

CANDIDATES = ("chromium", "chromium-browser", "google-chrome")


def find_chromium():
    """The browser's path, from $KESTRIN_CHROMIUM or PATH; None when absent."""
    named = os.environ.get("KESTRIN_CHROMIUM")
    if named:
        return shutil.which(named)
    for name in CANDIDATES:
        path = shutil.which(name)
        if path:
            return path
    return None


class ProtocolError(RuntimeError):
    pass


class Chromium:
    """One browser process without network: in a network namespace of its own
    when one can be made (as root), and offline through the protocol always."""

    def __init__(self, binary, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix="kestrin-chromium-")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-default-apps", "--disable-extensions",
                 "--mute-audio", "--hide-scrollbars", "--remote-debugging-pipe",
                 "--host-resolver-rules=MAP * ~NOTFOUND",
                 "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
                 "--window-size=%d,%d" % (width, height),
                 "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start its sandbox as root
        command = [binary] + flags + ["about:blank"]
        self.isolated = os.geteuid() == 0 and shutil.which("unshare") is not None and \
            subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0
        if self.isolated:
            command = ["unshare", "-n"] + command
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()

        def child_pipes():
            # The protocol pipe is fd 3 (commands in) and fd 4 (replies out);
            # copied out of the way first, as either may already be 3 or 4.
            commands, replies = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.log_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=self.log_file, stderr=self.log_file,
                                        pass_fds=(3, 4),
                                        preexec_fn=child_pipes)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._next_id = 0
        self._replies = {}
        self._events = queue.Queue()
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.width, self.height = width, height

    def _read(self):
        buffer = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                with self._lock:
                    self._closed = True
                    self._lock.notify_all()
                return
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                data = json.loads(message)
                if "id" in data:
                    with self._lock:
                        self._replies[data["id"]] = data
                        self._lock.notify_all()
                    continue
                if data.get("method") == "Page.javascriptDialogOpening":
                    # A dialog blocks its page, and so every later command to it,
                    # until answered: answered here, whatever the main thread waits for.
                    self._post("Page.handleJavaScriptDialog", {"accept": False},
                               data.get("sessionId"))
                self._events.put(data)

    _closed = False

    def _post(self, method, params, session):
        """Sends a command without waiting; returns its id."""
        with self._lock:
            self._next_id += 1
            ident = self._next_id
            message = {"id": ident, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        return ident

    def send(self, method, params=None, session=None, timeout=30):
        ident = self._post(method, params, session)
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise ProtocolError("no reply to %s (browser %s)" % (
                        method, "closed" if self._closed else "silent"))
                self._lock.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise ProtocolError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def event(self, timeout):
        try:
            return self._events.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
        except (ProtocolError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def browser_log(self):
        self.log_file.seek(0)
        return self.log_file.read().decode(errors="replace")


class Page:
    """A fresh tab that has loaded one URL and what it did meanwhile."""

    def __init__(self, browser, url, ready_expression, timeout=30):
        self.browser = browser
        self.url = url
        self.console_errors = []
        self.exceptions = []
        self.dialogs = []
        self.requests = []
        target = browser.send("Target.createTarget", {"url": "about:blank"})
        self.target = target["targetId"]
        attached = browser.send("Target.attachToTarget",
                                {"targetId": self.target, "flatten": True})
        self.session = attached["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.send(domain + ".enable")
        self.send("Network.emulateNetworkConditions",
                  {"offline": True, "latency": 0, "downloadThroughput": -1,
                   "uploadThroughput": -1})
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": browser.width, "height": browser.height,
                   "deviceScaleFactor": 1, "mobile": False})
        self.send("Page.navigate", {"url": url})
        deadline = time.monotonic() + timeout
        self.ready = None
        while time.monotonic() < deadline:
            self.drain(0.05)
            value = self.evaluate(ready_expression)
            if value:
                self.ready = value
                break
        self.drain(0.2)  # what the page does just after it is ready counts too

    def send(self, method, params=None, timeout=30):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def drain(self, wait):
        """Takes in the events that arrive within `wait` seconds."""
        deadline = time.monotonic() + wait
        while True:
            event = self.browser.event(max(0.0, deadline - time.monotonic()))
            if event is None:
                return
            self._record(event)

    def _record(self, event):
        if event.get("sessionId") != self.session:
            return
        method, params = event["method"], event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.console_errors.append(" ".join(
                str(arg.get("value", arg.get("description", ""))) for arg in params["args"]))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            self.console_errors.append(params["entry"].get("text", ""))
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.exceptions.append(details.get("exception", {}).get("description")
                                   or details.get("text", ""))
        elif method == "Page.javascriptDialogOpening":
            self.dialogs.append(params.get("type", "") + ": " + params.get("message", ""))
        elif method == "Network.requestWillBeSent":
            self.requests.append((params["request"]["url"], params.get("type")))

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True,
                            "awaitPromise": True})
        if "exceptionDetails" in result:
            raise ProtocolError("evaluating %s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def other_requests(self):
        """Requests other than the one for the page's own document."""
        others = list(self.requests)
        for i, (_, kind) in enumerate(others):
            if kind == "Document":
                del others[i]
                break
        return [url for url, _ in others]

    def screenshot(self, path, full_page=True):
        import base64
        height = self.browser.height
        if full_page:
            height = int(self.evaluate("document.documentElement.scrollHeight"))
            self.send("Emulation.setDeviceMetricsOverride",
                      {"width": self.browser.width, "height": height,
                       "deviceScaleFactor": 1, "mobile": False})
            self.drain(0.3)
        shot = self.send("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})
