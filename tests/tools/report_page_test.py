#!/usr/bin/env python3
"""The report of the sample disks as a reader gets it.

schema:  report.json of the sample disks, of a damaged copy, and of a copy whose index names
         a block that is gone, validates against tools/volrec/report.schema.json.
browser: index.html opened in headless Chromium makes no network request (the DevTools
         protocol lists what the page requests; a local proxy refuses anything sent), its SVG has one lane per channel and
         one bar per recording, a screenshot is not blank, every thumbnail decodes, and it
         prints on A4 sheets.
         Skipped (exit 77) when no Chromium is found: VOLREC_CHROMIUM names one, else
         chromium, chromium-browser or google-chrome on PATH.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

SKIP = 77


def run_report(tool, disks, out, extra=(), statuses=(0, 1)):
    r = subprocess.run([tool, "report", *disks, "-o", out, *extra], capture_output=True, text=True)
    if r.returncode not in statuses or not os.path.exists(os.path.join(out, "report.json")):
        sys.exit(f"volrec report failed ({r.returncode}): {r.stderr}")
    with open(os.path.join(out, "report.json")) as f:
        return json.load(f)


def check_schema(args, tmp):
    import jsonschema

    with open(args.schema) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    disks = [os.path.join(args.sample, d) for d in ("saba", "v20", "v20.img")]
    reports = {"sample": run_report(args.tool, disks, os.path.join(tmp, "sample"), ["--thumbnails", "5"])}
    damaged = os.path.join(tmp, "damaged")
    shutil.copytree(disks[0], damaged)
    with open(os.path.join(damaged, "vyd00000.mp4"), "r+b") as f:
        f.truncate(1000)
    reports["damaged"] = run_report(args.tool, [damaged], os.path.join(tmp, "damaged-report"))
    if not reports["damaged"]["problems"]:
        sys.exit("the damaged disk's report lists no findings")
    # A block its index names is gone: the report is written, incomplete (exit status 3).
    lacking = os.path.join(tmp, "lacking")
    shutil.copytree(disks[1], lacking)
    os.remove(os.path.join(lacking, "vyd00004.mp4"))
    reports["lacking"] = run_report(args.tool, [lacking], os.path.join(tmp, "lacking-report"), statuses=(3,))
    if reports["lacking"]["disks"][0].get("search_lacks", {}).get("total") != 1:
        sys.exit("the report of a disk without a block its index names does not name it")
    for name, report in reports.items():
        errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
        for e in errors[:10]:
            print(f"{name}: {list(e.path)}: {e.message}")
        if errors:
            sys.exit(f"{name}: report.json does not validate")
    print("report.json validates:", ", ".join(reports))


def find_chromium():
    named = os.environ.get("VOLREC_CHROMIUM")
    if named:
        return named if shutil.which(named) else None
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    return None


class RefusingProxy:
    """Accepts every connection, notes what was asked, and closes it unanswered."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(2)
            try:
                first = conn.recv(256).split(b"\r\n", 1)[0].decode("latin-1")
            except OSError:
                first = "(nothing sent)"
            self.requests.append(first)
            conn.close()

    def close(self):
        self.sock.close()


def page_requests(browser, profile, proxy, url):
    """Every URL the page at url requests while it loads, from the DevTools protocol over a
    pipe (--remote-debugging-pipe: commands on fd 3, replies and events on fd 4)."""
    to_browser_r, to_browser_w = os.pipe()
    from_browser_r, from_browser_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(to_browser_r, 3)
        os.dup2(from_browser_w, 4)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.closerange(5, 256)
        cmd = browser_command(browser, profile, proxy) + ["--remote-debugging-pipe", "about:blank"]
        os.execv(cmd[0], cmd)
    os.close(to_browser_r)
    os.close(from_browser_w)
    buffered = b""
    ident = 0

    def send(method, params=None, session=None):
        nonlocal ident
        ident += 1
        msg = {"id": ident, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(to_browser_w, json.dumps(msg).encode() + b"\0")
        return ident

    def receive():
        nonlocal buffered
        while b"\0" not in buffered:
            chunk = os.read(from_browser_r, 65536)
            if not chunk:
                raise RuntimeError("the browser closed its DevTools pipe")
            buffered += chunk
        msg, buffered = buffered.split(b"\0", 1)
        return json.loads(msg)

    def reply(wanted):
        while True:
            m = receive()
            if m.get("id") == wanted:
                if "error" in m:
                    raise RuntimeError(f"DevTools: {m['error']}")
                return m.get("result", {})

    urls = []
    timer = threading.Timer(120, lambda: os.kill(pid, 9))
    timer.start()
    try:
        target = reply(send("Target.createTarget", {"url": "about:blank"}))["targetId"]
        session = reply(send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        reply(send("Network.enable", {}, session))
        reply(send("Page.enable", {}, session))
        send("Page.navigate", {"url": url}, session)
        while True:
            m = receive()
            if m.get("sessionId") != session:
                continue
            if m.get("method") == "Network.requestWillBeSent":
                urls.append(m["params"]["request"]["url"])
            elif m.get("method") == "Page.loadEventFired":
                break
        send("Browser.close")
    finally:
        timer.cancel()
        os.close(to_browser_w)
        try:
            os.waitpid(pid, 0)
        finally:
            os.close(from_browser_r)
    return urls


def browser_command(browser, profile, proxy):
    cmd = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           f"--user-data-dir={profile}", f"--proxy-server=http://127.0.0.1:{proxy.port}",
           "--proxy-bypass-list=<-loopback>", "--hide-scrollbars",
           # The browser's own calls home (clock, extension updates, accounts) are no
           # request of the page: turned off so that any request left is the page's.
           "--disable-extensions", "--disable-default-apps", "--no-pings",
           "--disable-domain-reliability", "--disable-client-side-phishing-detection",
           "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,MediaRouter,"
           "Translate,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
           "--metrics-recording-only", "--disable-breakpad"]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
    return cmd


def chromium(browser, profile, proxy, *args):
    cmd = browser_command(browser, profile, proxy)
    r = subprocess.run(cmd + list(args), capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        sys.exit(f"chromium failed ({r.returncode}): {r.stderr[-2000:]}")
    return r.stdout


def gray_pixels(png):
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                       capture_output=True)
    if r.returncode != 0:
        sys.exit("the screenshot cannot be decoded: " + r.stderr.decode(errors="replace"))
    return r.stdout


def check_browser(args, tmp):
    browser = find_chromium()
    if not browser:
        print("report_page browser: skipped, no Chromium found (set VOLREC_CHROMIUM or install chromium)")
        return SKIP
    if not shutil.which("ffmpeg"):
        print("report_page browser: skipped, ffmpeg is needed to read the screenshot")
        return SKIP
    out = os.path.join(tmp, "case")
    disks = [os.path.join(args.sample, d) for d in ("saba", "v20", "v20.img")]
    report = run_report(args.tool, disks, out, ["--thumbnails", "5"])
    page = os.path.join(out, "index.html")
    with open(page, encoding="utf-8") as f:
        html = f.read()
    urls = re.findall(r"(?:https?|ftp|wss?)://[^\s\"'<>)]+", html)
    if urls:
        sys.exit(f"the page names network addresses: {urls[:5]}")

    # What the page asks for, as the browser's DevTools see it for the page alone (the
    # browser's own calls home are no request of the page), with every request the browser
    # sends at all going to a local proxy that refuses it.
    proxy = RefusingProxy()
    try:
        requests = page_requests(browser, os.path.join(tmp, "profile0"), proxy, "file://" + page)
        dom = chromium(browser, os.path.join(tmp, "profile1"), proxy, "--dump-dom", "file://" + page)
        shot = os.path.join(tmp, "shot.png")
        chromium(browser, os.path.join(tmp, "profile2"), proxy, "--window-size=1000,1400",
                 f"--screenshot={shot}", "file://" + page)
        pdf = os.path.join(tmp, "report.pdf")
        chromium(browser, os.path.join(tmp, "profile3"), proxy, "--no-pdf-header-footer",
                 f"--print-to-pdf={pdf}", "file://" + page)
    finally:
        proxy.close()
    # Printed, the page's own @page rule gives A4 sheets (595 x 842 points).
    with open(pdf, "rb") as f:
        boxes = re.findall(rb"/MediaBox\s*\[([^\]]*)\]", f.read())
    sizes = {tuple(round(float(v)) for v in b.split()[2:4]) for b in boxes}
    if not boxes or sizes != {(595, 842)}:
        sys.exit(f"the printed report is not on A4 sheets: {sizes}")
    remote = [u for u in requests if not u.startswith(("file:", "data:", "about:"))]
    if remote:
        sys.exit(f"the page made network requests: {remote}")
    thumbs_requested = sum(1 for u in requests if "/thumbs/" in u)
    lanes = sum(len(d["channels"]) for d in report["disks"])
    recordings = sum(len(c["recordings"]) for d in report["disks"] for c in d["channels"])
    seen_lanes = len(re.findall(r'<g class="lane"', dom))
    seen_bars = len(re.findall(r'<rect class="rec ', dom))
    if (seen_lanes, seen_bars) != (lanes, recordings) or lanes == 0:
        sys.exit(f"the page's timeline shows {seen_lanes} lanes and {seen_bars} bars, "
                 f"the report {lanes} channels and {recordings} recordings")

    pixels = gray_pixels(shot)
    mean = sum(pixels) / len(pixels)
    variance = sum((p - mean) ** 2 for p in pixels[::7]) / len(pixels[::7])
    if variance < 100:
        sys.exit(f"the screenshot is blank (pixel variance {variance:.1f})")

    thumbs = [t["file"] for d in report["disks"] for c in d["channels"]
              for r in c["recordings"] for t in r["thumbnails"]]
    if report["problems"] == [] and not thumbs:
        sys.exit("no thumbnails were made")
    for t in thumbs:
        r = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(out, t), "-f", "null", "-"],
                           capture_output=True, text=True)
        if r.returncode != 0 or r.stderr.strip():
            sys.exit(f"thumbnail {t} does not decode: {r.stderr}")
    if thumbs_requested != len(set(thumbs)):
        sys.exit(f"the page loaded {thumbs_requested} thumbnails of {len(set(thumbs))}")
    print(f"page: {lanes} lanes, {recordings} bars, {len(thumbs)} thumbnails decode, "
          f"screenshot variance {variance:.0f}, no network request")
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["schema", "browser"])
    p.add_argument("--tool", required=True)
    p.add_argument("--sample", required=True)
    p.add_argument("--schema")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if args.mode == "schema":
            check_schema(args, tmp)
            return 0
        return check_browser(args, tmp)


if __name__ == "__main__":
    sys.exit(main())
