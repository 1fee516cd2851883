#!/usr/bin/env python3
# Start-up of MIRELAN side by side with Debian's Chromium in --app mode and a bare WebKitGTK
# window, each on the same path: a start page with the same "Connecting" bar, then the
# workspace, both from a loopback server. For each: one warm-up run, then the median of
# --runs runs of the time from start to the workspace loaded and of the peak memory
# (proportional set size of the whole process tree, web processes included), with the shared
# libraries its first process had mapped by then. Then the
# application's own phases beside the bare window's, and the processor used while a start page shows "Connecting".
#
# Run by hand after building: build/bench/startup/startup [--runs N]
# It installs Chromium with apt-get when it is missing, and starts its own display, window
# manager and session bus when it has no display.
import argparse
import http.server
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

APP = "@CMAKE_BINARY_DIR@/src/tallowcreek-desktop"
BARE = "@CMAKE_BINARY_DIR@/bench/startup/bench_bare_webkit"
START_PAGE = "@PROJECT_SOURCE_DIR@/pages/index.html"
WITH_WM = "@PROJECT_SOURCE_DIR@/scripts/with-window-manager"

WORKSPACE = b"""<!doctype html><html><head><title>Workspace</title></head>
<body><h1>Workspace</h1><script>
addEventListener('load', function () { fetch('/loaded', {method: 'POST'}); });
</script></body></html>"""


def start_page(script):
    # The application's own start page, its script replaced: the same look, bar included.
    with open(START_PAGE, "rb") as f:
        html = f.read()
    html = re.sub(rb"<script>.*?</script>", b"<script>" + script + b"</script>", html, flags=re.S)
    return html


# Like the application's start page: look whether the workspace answers, then go there.
GO = start_page(b"fetch('/', {cache: 'no-store'}).then(function () { location.replace('/'); });")
STAY = start_page(b"")


class Server:
    def __init__(self):
        self.loaded = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def send(self, body):
                self.send_response(200)
                self.send_header("content-type", "text/html; charset=utf-8")
                self.send_header("content-length", str(len(body)))
                self.send_header("cache-control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == "/start":
                    self.send(GO)
                elif self.path == "/connecting":
                    self.send(STAY)
                elif self.path.startswith("/hang"):
                    time.sleep(120)  # a workspace that never answers: "Connecting" stays
                else:
                    self.send(WORKSPACE)

            def do_HEAD(self):
                self.do_GET()

            def do_POST(self):
                if self.path == "/loaded":
                    server.loaded.set()
                self.send_response(204)
                self.send_header("content-length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client that goes away mid-request is no news here

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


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


def libraries(pid):
    """Shared libraries mapped in the process: what its start had to load and relocate."""
    found = set()
    try:
        with open("/proc/%d/maps" % pid) as f:
            for line in f:
                path = line.split(None, 5)[-1].strip()
                if ".so" in os.path.basename(path):
                    found.add(path)
    except OSError:
        pass
    return len(found)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def launch(argv, env, err):
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)


def end(child):
    try:
        os.killpg(child.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()


def measure(argv, env, server, settle=1.5, limit=60.0):
    """Seconds to the workspace loaded, peak KiB, the start-up marks (seconds) if any, and the
    libraries the launched process had mapped when the workspace loaded."""
    server.loaded.clear()
    err = tempfile.TemporaryFile()
    start = time.monotonic()
    child = launch(argv, env, err)
    peak, loaded_at, mapped = 0, None, 0
    try:
        while time.monotonic() - start < limit:
            peak = max(peak, sum(pss_kib(p) for p in tree_of(child.pid)))
            if loaded_at is None and server.loaded.is_set():
                loaded_at = time.monotonic() - start
                mapped = libraries(child.pid)
            if loaded_at is not None and time.monotonic() - start > loaded_at + settle:
                break
            time.sleep(0.01)
    finally:
        end(child)
    marks = {}
    err.seek(0)
    for line in err.read().decode(errors="replace").splitlines():
        found = re.match(r"startup (.+) ([0-9.]+)$", line)
        if found and found.group(1) not in marks:
            marks[found.group(1)] = float(found.group(2)) / 1000.0 - start
    return loaded_at, peak, marks, mapped


def connecting_cpu(argv, env, wait=3.0, span=5.0):
    """Cores used by the process tree while the start page shows its bar."""
    child = launch(argv, env, subprocess.DEVNULL)
    try:
        time.sleep(wait)
        before = cpu_seconds(tree_of(child.pid))
        time.sleep(span)
        after = cpu_seconds(tree_of(child.pid))
    finally:
        end(child)
    return (after - before) / span


def chromium():
    found = shutil.which("chromium")
    if found:
        return found
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing chromium with apt-get ...", file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", "chromium"], check=False,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    return shutil.which("chromium")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                                       WITH_WM, sys.executable] + sys.argv)

    server = Server()
    root = tempfile.mkdtemp(prefix="bench-startup-")
    browser = chromium()

    def fresh_env():
        home = tempfile.mkdtemp(dir=root)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache", NO_AT_BRIDGE="1", TC_STARTUP_MARKS="1")
        env.pop("TC_URL", None)
        return env, home

    def app(url):
        return [APP, "--url", url]

    def chromium_argv(url):
        env, home = fresh_env()
        argv = [browser, "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--password-store=basic", "--user-data-dir=" + home + "/profile", "--app=" + url]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        return argv, env

    contenders = [("MIRELAN", lambda: (app(server.base + "/"), fresh_env()[0]))]
    if browser:
        contenders.append(("Chromium --app", lambda: chromium_argv(server.base + "/start")))
    else:
        print("Chromium could not be installed; it is left out")
    contenders.append(("bare WebKitGTK", lambda: ([BARE, server.base + "/start"], fresh_env()[0])))
    # The same bare window drawing without GL, as the application does on a machine like this.
    no_gl = lambda: dict(fresh_env()[0], WEBKIT_DISABLE_COMPOSITING_MODE="1")
    contenders.append(("bare, GL off", lambda: ([BARE, server.base + "/start"], no_gl())))

    print("start page, then the workspace on %s; one warm-up, then the median of %d runs" % (server.base, options.runs))
    results = {}
    phases = {}
    for name, make in contenders:
        measure(*make(), server)  # warm-up: caches filled, first-run costs paid
        runs = [measure(*make(), server) for _ in range(options.runs)]
        times = [t for t, _, _, _ in runs if t is not None]
        if not times:
            print("%-15s never loaded the workspace" % name)
            continue
        results[name] = (statistics.median(times), statistics.median(p for _, p, _, _ in runs))
        print("%-15s to the workspace loaded %6.0f ms (min %4.0f, max %4.0f)   peak memory %6.1f MiB   libraries %d" %
              (name, results[name][0] * 1000, min(times) * 1000, max(times) * 1000, results[name][1] / 1024,
               statistics.median(n for _, _, _, n in runs)))
        for _, _, marks, _ in runs:
            for phase, at in marks.items():
                phases.setdefault(name, {}).setdefault(phase, []).append(at)

    if "MIRELAN" in results:
        for other in ("Chromium --app", "bare WebKitGTK", "bare, GL off"):
            if other in results:
                (ta, pa), (tb, pb) = results["MIRELAN"], results[other]
                print("MIRELAN / %-15s time %.2f, peak memory %.2f" % (other, ta / tb, pa / pb))

    # The bare window marks the steps it shares with the application: where their times part.
    for name in ("MIRELAN", "bare, GL off"):
        if name in phases:
            print("%s's start-up, median time from launch:" % name)
            for phase, at in sorted(phases[name].items(), key=lambda item: statistics.median(item[1])):
                print("  %-28s %6.0f ms" % (phase, statistics.median(at) * 1000))

    print("processor while the start page shows \"Connecting\" (5 s, after 3 s):")
    print("  %-15s %.3f cores" % ("MIRELAN", connecting_cpu(app(server.base + "/hang/"), fresh_env()[0])))
    if browser:
        print("  %-15s %.3f cores" % ("Chromium --app", connecting_cpu(*chromium_argv(server.base + "/connecting"))))
    print("  %-15s %.3f cores" % ("bare WebKitGTK", connecting_cpu([BARE, server.base + "/connecting"], fresh_env()[0])))
    print("  %-15s %.3f cores" % ("bare, GL off", connecting_cpu([BARE, server.base + "/connecting"], no_gl())))
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
