#!/usr/bin/env python3
# Time from start to the workspace page loaded, and the peak memory (proportional set size)
# of the whole process tree, web processes included, for MIRELAN and for Debian's Chromium
# in --app mode opening the same loopback page.
#
# Run by hand after building: build/bench/startup/startup [--runs N]
# It installs Chromium with apt-get when it is missing, and starts its own display and
# session bus when it has none.
import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

APP = "@CMAKE_BINARY_DIR@/src/tallowcreek-desktop"

PAGE = b"""<!doctype html><html><head><title>Workspace</title></head>
<body><h1>Workspace</h1><script>
addEventListener('load', function () { fetch('/loaded', {method: 'POST'}); });
</script></body></html>"""


class Beacon:
    def __init__(self):
        self.loaded = threading.Event()
        beacon = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("content-type", "text/html")
                self.send_header("content-length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def do_POST(self):
                if self.path == "/loaded":
                    beacon.loaded.set()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def tree_of(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(argv, env, beacon, settle=2.0, limit=60.0):
    beacon.loaded.clear()
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    peak, loaded_at = 0, None
    try:
        while time.monotonic() - start < limit:
            peak = max(peak, sum(pss_kib(p) for p in tree_of(child.pid)))
            if loaded_at is None and beacon.loaded.is_set():
                loaded_at = time.monotonic() - start
            if loaded_at is not None and time.monotonic() - start > loaded_at + settle:
                break
            time.sleep(0.02)
    finally:
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    return loaded_at, peak


def chromium():
    found = shutil.which("chromium")
    if found:
        return found
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing chromium with apt-get ...", file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", "chromium"], check=False,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    return shutil.which("chromium")


def report(name, runs):
    times = [t for t, _ in runs if t is not None]
    peaks = [p for _, p in runs]
    if not times:
        print("%-12s never loaded the page" % name)
        return None
    t, p = statistics.median(times), statistics.median(peaks)
    print("%-12s start to page loaded %7.0f ms (median of %d)   peak memory %7.1f MiB" %
          (name, t * 1000, len(times), p / 1024))
    return t, p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                                       sys.executable] + sys.argv)

    beacon = Beacon()
    home = tempfile.mkdtemp(prefix="bench-startup-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", NO_AT_BRIDGE="1")
    env.pop("TC_URL", None)

    ours = [measure([APP, "--url", beacon.url], env, beacon) for _ in range(options.runs)]
    results = {"MIRELAN": report("MIRELAN", ours)}

    browser = chromium()
    if browser:
        def chromium_run(i):
            profile = tempfile.mkdtemp(prefix="profile-", dir=home)
            argv = [browser, "--no-first-run", "--no-default-browser-check", "--password-store=basic", "--user-data-dir=" + profile,
                    "--app=" + beacon.url]
            if os.geteuid() == 0:
                argv.insert(1, "--no-sandbox")
            return measure(argv, env, beacon)
        results["Chromium"] = report("Chromium", [chromium_run(i) for i in range(options.runs)])
    else:
        print("Chromium could not be installed; no comparison")

    if results.get("MIRELAN") and results.get("Chromium"):
        (ta, pa), (tb, pb) = results["MIRELAN"], results["Chromium"]
        print("ratio MIRELAN/Chromium: time %.2f, peak memory %.2f" % (ta / tb, pa / pb))
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
