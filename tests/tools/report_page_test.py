#!/usr/bin/env python3
"""The report of the sample disks as a reader gets it.

schema:  report.json of the sample disks, and of a damaged copy, validates against
         tools/volrec/report.schema.json.
browser: index.html opened in headless Chromium makes no network request (every request goes
         to a local proxy that refuses it and counts it), its SVG has one lane per channel and
         one bar per recording, a screenshot is not blank, and every thumbnail decodes.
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


def run_report(tool, disks, out, extra=()):
    r = subprocess.run([tool, "report", *disks, "-o", out, *extra], capture_output=True, text=True)
    if r.returncode not in (0, 1) or not os.path.exists(os.path.join(out, "report.json")):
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


def target(request_line):
    """The method and host of a proxied request line ("GET http://host/path HTTP/1.1")."""
    parts = request_line.split()
    if len(parts) < 2:
        return request_line
    where = re.sub(r"^[a-z]+://", "", parts[1]).split("/", 1)[0].split(":", 1)[0]
    return parts[0] + " " + where


def chromium(browser, profile, proxy, *args):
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

    # Some builds still call home whatever the flags say (update checks, accounts): what
    # the same browser asks for on an empty page is its own, anything beyond is the page's.
    baseline, proxy = RefusingProxy(), RefusingProxy()
    try:
        chromium(browser, os.path.join(tmp, "profile0"), baseline, "--dump-dom", "about:blank")
        dom = chromium(browser, os.path.join(tmp, "profile1"), proxy, "--dump-dom", "file://" + page)
        shot = os.path.join(tmp, "shot.png")
        chromium(browser, os.path.join(tmp, "profile2"), proxy, "--window-size=1000,1400",
                 f"--screenshot={shot}", "file://" + page)
    finally:
        baseline.close()
        proxy.close()
    own = {target(r) for r in baseline.requests}
    page_requests = [r for r in proxy.requests if target(r) not in own]
    if page_requests:
        sys.exit(f"the page made network requests: {page_requests}")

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
