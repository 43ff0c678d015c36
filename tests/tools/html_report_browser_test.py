#!/usr/bin/env python3
"""The soak's HTML report as a browser shows it.

    html_report_browser_test.py renders SOAK CHECK SCREENSHOT
        runs a short real soak (SOAK --check CHECK, the check built on the
        test double, whose look-then-act mode fails some forced runs) with
        --json and --html, loads the page in headless Chromium, and asserts
        that it loads with no console error, that every chart is drawn with
        a size, that the screenshot (written to SCREENSHOT) holds the bars'
        colours, and that the figures on the rendered page equal the
        soak's --json: what was soaked and how sure, at the top before any
        chart; the verdict, the counts, the runs by how they were
        scheduled and the path, each path's latency buckets and
        percentiles for plain and forced runs apart, the phases, failures
        by kind; an index of the kept failures whose links lead to their
        cards, each card folded under its headline with a timeline and
        the replay command; a legend entry for every kind of mark each
        chart draws, and ticks on round numbers on every axis.
    html_report_browser_test.py catches-errors
        proves the console watch: a page whose script throws, and a page
        whose inline script the report's Content-Security-Policy refuses,
        must each be reported as a console error.

Chromium is driven over its DevTools pipe (--remote-debugging-pipe): it
reports console messages, exceptions and refusals as events, and evaluates
in the page without the page holding any script of its own. It runs with a
profile directory of its own, removed afterwards, in a process group of its
own, killed at the end; this script is the subreaper of whatever Chromium
starts, and ends and reaps each. Without /usr/bin/chromium the test fails,
saying to run scripts/setup --browser.
"""
import base64
import ctypes
import json
import math
import os
import shlex
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CHROMIUM = "/usr/bin/chromium"
# Chromium's start and a page's load, on a machine busy with a parallel
# ctest, can take long; nothing here waits on a race.
STEP_TIMEOUT_S = 120
SOAK_TIMEOUT_S = 300
# The report's colours for the stream's bars and the plain runs' latency
# (html_report.cpp).
STREAM_COLOUR = (0x1F, 0x77, 0xB4)
PLAIN_LATENCY_COLOUR = (0x94, 0x67, 0xBD)
SCHEDULE_PATHS = ["stream", "hook-check", "both", "neither"]
# Each path's latency key in the tallies, and the groups the page draws.
LATENCY_KEYS = {"stream": "delivery_latency_stream", "hook-check": "delivery_latency_hook_check"}
LATENCY_GROUPS = [("plain", "none"), ("forced", "contend"), ("not staged", "not_staged")]
ALL_LATENCY = "delivery_latency"
KIND_KEYS = ["lost", "doubled_stream", "doubled_hook_check", "both", "no_verdict"]


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


# ---- Chromium over its DevTools pipe -------------------------------------

class Browser:
    """Headless Chromium with a profile of its own; close() ends every
    process it started."""

    def __init__(self, width=1400, height=1400):
        if not os.access(CHROMIUM, os.X_OK):
            raise Failed(f"{CHROMIUM} not found: run scripts/setup --browser (as root) to install Chromium")
        # PR_SET_CHILD_SUBREAPER: Chromium's helpers that outlive their parent
        # come to this process, which ends them.
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
        self.profile = tempfile.mkdtemp(prefix="html-report-chromium-")
        # Chromium's own temporary files (its singleton's socket directory)
        # go under the profile, which close() removes: ended by SIGKILL,
        # Chromium cannot remove them itself.
        own_tmp = os.path.join(self.profile, "tmp")
        os.mkdir(own_tmp)
        to_chromium_r, self.to_chromium = os.pipe()
        self.from_chromium, from_chromium_w = os.pipe()

        def pipe_fds():
            # Chromium reads commands on fd 3 and writes replies on fd 4;
            # copied first, since the pipes may hold those numbers.
            commands, replies = os.dup(to_chromium_r), os.dup(from_chromium_w)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.process = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
             "--remote-debugging-pipe", f"--user-data-dir={self.profile}", f"--window-size={width},{height}",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, TMPDIR=own_tmp), start_new_session=True, pass_fds=(3, 4),
            preexec_fn=pipe_fds)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_chromium, json.dumps(message).encode() + b"\0")
        return self.wait_for(lambda m, wanted=self.next_id: m.get("id") == wanted, method)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            check(left > 0, "Chromium did not answer within %d s" % STEP_TIMEOUT_S)
            ready, _, _ = select.select([self.from_chromium], [], [], left)
            if ready:
                chunk = os.read(self.from_chromium, 1 << 20)
                check(chunk, "Chromium closed its DevTools pipe (it ended)")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait_for(self, wanted, what):
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while True:
            message = self.read_message(deadline)
            if "method" in message:
                self.events.append(message)
            if wanted(message):
                check("error" not in message, f"{what}: {message.get('error')}")
                return message

    def close(self):
        try:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        end_adopted_children()
        for fd in (self.to_chromium, self.from_chromium):
            os.close(fd)
        shutil.rmtree(self.profile, ignore_errors=True)


def end_adopted_children():
    """Kills and reaps every child of this process, Chromium's orphans included."""
    me = str(os.getpid())
    for _ in range(50):
        children = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[1] == me:
                children.append(int(entry))
        if not children:
            return
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
    raise Failed("Chromium's processes kept coming back")


class Page:
    """One tab, loaded with a URL; console errors gathered as they come."""

    def __init__(self, browser, url):
        self.browser = browser
        targets = browser.send("Target.getTargets")["result"]["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": page["targetId"], "flatten": True})["result"]["sessionId"]
        for domain in ("Runtime.enable", "Log.enable", "Page.enable"):
            self.call(domain)
        self.call("Page.navigate", {"url": url})
        browser.wait_for(lambda m: m.get("method") == "Page.loadEventFired" and m.get("sessionId") == self.session,
                         "Page.loadEventFired")

    def call(self, method, params=None):
        return self.browser.send(method, params, self.session)["result"]

    def console_errors(self):
        # Let any error raised during the load arrive.
        self.evaluate("1")
        errors = []
        for event in self.browser.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                details = params["exceptionDetails"]
                errors.append("exception: " + details.get("exception", {}).get("description", details.get("text", "")))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                errors.append("console.%s: %s" % (params["type"], [a.get("value") for a in params.get("args", [])]))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                errors.append("log: " + params["entry"].get("text", ""))
        return errors

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        check("exceptionDetails" not in result, f"evaluating in the page failed: {result.get('exceptionDetails')}")
        return result["result"].get("value")

    def screenshot(self, path):
        size = self.call("Page.getLayoutMetrics")["cssContentSize"]
        shot = self.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))


# ---- The screenshot ---------------------------------------------------------

def png_pixels(path):
    """(width, height, channels, rows of bytes) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as file:
        data = file.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    position, idat, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"{path}: a PNG layout this test does not read")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                upper_left = previous[x - channels] if x >= channels else 0
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else upper_left)) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def count_colour(pixels, colour):
    width, _, channels, rows = pixels
    wanted = bytes(colour)
    return sum(1 for row in rows for x in range(0, width * channels, channels) if row[x:x + 3] == wanted)


# ---- What the page must show, from the JSON --------------------------------

def expected_schedules(summary):
    """Plain, forced and not-staged runs by the path that delivered."""
    groups = {"plain": "none", "forced": "contend", "not staged": "not_staged"}
    return {row: {path: str(summary["by_perturbation"][group]["verdicts"][path]) for path in SCHEDULE_PATHS}
            for row, group in groups.items()}


def latency_bucket(sample):
    return 0 if sample < 1 else int(math.floor(math.log2(sample))) + 1


def latency_samples(summary, path):
    """The groups of runs the page draws for one path: name -> samples."""
    groups = {}
    for name, part in LATENCY_GROUPS:
        samples = summary["parts"][part]["ms_samples"].get(LATENCY_KEYS[path], [])
        if samples or name != "not staged":
            groups[name] = samples
    return groups


def expected_latency(groups):
    """The groups side by side over doubling buckets from [0, 1) to the
    highest any reaches, negatives first in a bucket of their own; None
    when no group has a sample."""
    every = [s for samples in groups.values() for s in samples]
    if not every:
        return None
    labels = ["below 0 ms"] if any(s < 0 for s in every) else []
    top = max([latency_bucket(s) for s in every if s >= 0], default=0)
    labels += ["[%d, %d) ms" % (0 if b == 0 else 2 ** (b - 1), 2 ** b) for b in range(top + 1)]
    table = {label: {} for label in labels}
    for name, samples in groups.items():
        counts = {label: 0 for label in labels}
        for s in samples:
            b = latency_bucket(s)
            counts["below 0 ms" if s < 0 else "[%d, %d) ms" % (0 if b == 0 else 2 ** (b - 1), 2 ** b)] += 1
        for label in labels:
            table[label][name + " runs"] = str(counts[label])
    return table


def nearest_rank(samples, p):
    ordered = sorted(samples)
    return ordered[max(1, math.ceil(p / 100 * len(ordered))) - 1]


def is_round(value):
    """Whether a number is 0 or 1, 2 or 5 times a power of ten."""
    if value == 0:
        return True
    mantissa = abs(value) / 10 ** math.floor(math.log10(abs(value)))
    return any(math.isclose(mantissa, m, rel_tol=1e-6) for m in (1, 2, 5))


def close_to(shown, value):
    return shown != "" and math.isclose(float(shown), float(value), rel_tol=1e-5, abs_tol=1e-9)


# What the page shows, read from the rendered DOM.
READ_PAGE = r"""
(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.width, r.height]; };
  const table = (chart) => {
    const t = document.querySelector(`table[data-chart="${chart}"]`);
    if (!t) return null;
    const rows = {};
    for (const tr of t.querySelectorAll('tr[data-category]')) {
      const cells = {};
      for (const td of tr.querySelectorAll('td[data-series]')) cells[td.dataset.series] = td.textContent;
      rows[tr.dataset.category] = cells;
    }
    return rows;
  };
  const verdict = document.getElementById('verdict');
  // Folded cards lay their timelines out only once opened: every card is
  // opened to be measured, as a reader who unfolds it sees it, and folded
  // back as it was for the screenshot.
  const folds = [...document.querySelectorAll('article.kept-failure > details')];
  const wasOpen = new Map(folds.map(d => [d, d.open]));
  folds.forEach(d => { d.open = true; });
  const firstChart = document.querySelector('h2');
  const before = (e, later) => !!e && !!later &&
    !!(e.compareDocumentPosition(later) & Node.DOCUMENT_POSITION_FOLLOWING);
  const shown = (e) => !!e && e.getClientRects().length > 0 && box(e)[0] > 0;
  // Each chart's kinds of mark as drawn, and as its legend names them.
  const marks = (svg) => {
    const drawn = new Set();
    for (const r of svg.querySelectorAll('rect.bar, rect.span')) {
      if (box(r)[0] > 0 && box(r)[1] > 0) drawn.add('swatch ' + r.getAttribute('fill'));
    }
    for (const m of svg.querySelectorAll('path.mark')) drawn.add(m.classList.contains('hollow') ? 'hollow diamond' : 'filled diamond');
    if (svg.querySelector('g.marker')) drawn.add('dashed line');
    const legend = [...svg.querySelectorAll('g.legend-entry')].map(g => {
      const swatch = g.querySelector('rect');
      return g.dataset.shape + (swatch ? ' ' + swatch.getAttribute('fill') : '');
    });
    return {drawn: [...drawn], legend: legend, legend_shown: [...svg.querySelectorAll('g.legend-entry text')].every(t => box(t)[0] > 0)};
  };
  const result = {
    top: {
      origin_first: before(document.getElementById('origin'), firstChart),
      sure_first: [...document.querySelectorAll('p.how-sure')].every(p => before(p, firstChart)),
      target: (document.querySelector('#origin code.target') || {}).textContent,
      shas: [...document.querySelectorAll('#origin code.sha256')].map(c => c.textContent),
      soaks: {...(document.querySelector('#origin dd.soaks') || {dataset: {}}).dataset},
      scope: (document.querySelector('h1 .scope') || {}).textContent,
      shown: shown(document.getElementById('origin')),
    },
    latency_split: Object.fromEntries(Object.keys({"stream": 1, "hook-check": 1}).map(p =>
      [p, table(`latency-${p}-chart`)])),
    latency_rows: [...document.querySelectorAll('#latency-table tr[data-path]')].map(tr => ({
      path: tr.dataset.path, group: tr.dataset.group,
      stats: Object.fromEntries([...tr.querySelectorAll('td[data-stat]')].map(td => [td.dataset.stat, td.textContent]))})),
    index: [...document.querySelectorAll('#kept-index tr[data-card]')].map(tr => {
      const a = tr.querySelector('a');
      const target = a && document.getElementById(a.getAttribute('href').slice(1));
      return {card: tr.dataset.card, href: a && a.getAttribute('href'), leads_to: target ? target.id : null,
              shown: shown(a)};
    }),
    marks: Object.fromEntries([...document.querySelectorAll('svg.chart')].map(s => [s.id, marks(s)])),
    ticks: Object.fromEntries([...document.querySelectorAll('svg.chart')].map(s =>
      [s.id, [...s.querySelectorAll('text.tick')].map(t => Number(t.textContent))])),
    verdict: verdict.dataset.verdict, runs: verdict.dataset.runs, failed: verdict.dataset.failed,
    badge: document.querySelector('#verdict .badge').textContent,
    how_sure: [...document.querySelectorAll('p.how-sure')].map(p => ({...p.dataset, text: p.textContent})),
    charts: [...document.querySelectorAll('svg.chart')].map(s => ({id: s.id, box: box(s),
      bars: [...s.querySelectorAll('rect.bar, rect.span')].filter(r => box(r)[0] > 0 && box(r)[1] > 0).length})),
    schedules: table('schedule-chart'), kinds: table('kind-chart'),
    phases: Object.fromEntries([...document.querySelectorAll('tr[data-phase]')].map(tr =>
      [tr.dataset.phase, Object.fromEntries([...tr.querySelectorAll('td[data-stat]')].map(td =>
        [td.dataset.stat, td.textContent]))])),
    kept: [...document.querySelectorAll('article.kept-failure')].map(a => {
      const details = a.querySelector(':scope > details');
      const summary = details && details.querySelector(':scope > summary');
      const headline = a.querySelector(':scope > h3');
      const open = details ? wasOpen.get(details) : null;
      const timeline = a.querySelector('svg.timeline');
      return {run: a.dataset.run, kind: a.dataset.kind, id: a.id, open: open,
        headline_shown: shown(headline), summary_shown: shown(summary), folded_under_headline: before(headline, details),
        replay_folded: !!(details && details.querySelector('code.replay')),
        replay: (a.querySelector('code.replay') || {}).textContent,
        timeline: timeline ? box(timeline) : null};
    }),
    scripts: document.scripts.length,
    // Each colour's painted area of bars, in CSS pixels.
    bar_area: [...document.querySelectorAll('rect.bar')].reduce((area, r) => {
      const [w, h] = box(r);
      area[r.getAttribute('fill')] = (area[r.getAttribute('fill')] || 0) + w * h;
      return area;
    }, {}),
  };
  folds.forEach(d => { d.open = wasOpen.get(d); });
  return result;
})()
"""


def assert_top_matches(top, summary):
    """What was soaked and how sure, before the first chart's heading."""
    check(top["origin_first"] and top["shown"], "what was soaked does not stand at the top, before the charts")
    check(top["sure_first"], "how sure does not stand at the top, before the charts")
    check(top["target"] == summary["target"], f"the vesk shows as {top['target']!r}, the JSON {summary['target']!r}")
    shas = [summary["target_sha256"], summary["check_sha256"]]
    check(top["shas"] == [sha for sha in shas if sha], f"the hashes show as {top['shas']}, the JSON {shas}")
    soaks, machines = summary["soaks"], len(summary["machines"])
    check(top["soaks"] == {"soaks": str(soaks), "machines": str(machines)}, f"soaks and machines {top['soaks']}")
    scope = (f"{soaks} soaks on {machines} machine{'s' if machines != 1 else ''}" if soaks > 1
             else "one soak on " + ", ".join(summary["hosts"]))
    check(top["scope"] == scope, f"the heading says {top['scope']!r}, not {scope!r}")


def assert_latency_matches(shown, summary, drawn):
    """Each path's latency apart, plain and forced side by side; the table's
    percentiles by path and group, and every run's mixed last."""
    for path in LATENCY_KEYS:
        groups = latency_samples(summary, path)
        expected = expected_latency(groups)
        check(shown["latency_split"][path] == expected,
              f"{path} latency on the page {shown['latency_split'][path]}, from the JSON {expected}")
        if expected:
            check(drawn[f"latency-{path}-chart"]["bars"] > 0, f"the {path} latency chart is not drawn")
    rows = {(row["path"], row["group"]): row["stats"] for row in shown["latency_rows"]}
    wanted = {(path, name): samples for path in LATENCY_KEYS for name, samples in latency_samples(summary, path).items()}
    wanted[("any", "all")] = [s for part in summary["parts"].values() for s in part["ms_samples"].get(ALL_LATENCY, [])]
    check(set(rows) == set(wanted), f"latency rows {sorted(rows)}, from the JSON {sorted(wanted)}")
    check(wanted[("any", "all")], "no run recorded its latency")
    for key, samples in wanted.items():
        stats = rows[key]
        check(stats["runs"] == str(len(samples)), f"latency {key}: {stats['runs']} runs, the JSON {len(samples)}")
        for stat, p in (("p50", 50), ("p90", 90), ("p99", 99), ("max", 100)):
            check((stats[stat] == "") if not samples else close_to(stats[stat], nearest_rank(samples, p)),
                  f"latency {key} {stat} is {stats[stat]!r} on the page")


def assert_kept_index_and_cards(shown):
    """An index row for each card, its link leading to it; each card's
    headline shown, the rest folded under it, the first open."""
    cards = [k["id"] for k in shown["kept"]]
    check([row["card"] for row in shown["index"]] == cards, f"the index lists {shown['index']}, the cards are {cards}")
    for row in shown["index"]:
        check(row["shown"] and row["href"] == "#" + row["card"] and row["leads_to"] == row["card"],
              f"index row {row} does not lead to its card")
    for i, card in enumerate(shown["kept"]):
        check(card["headline_shown"] and card["summary_shown"] and card["folded_under_headline"],
              f"card {card['id']}: its headline and what it folds are not shown as they should be: {card}")
        check(card["replay_folded"], f"card {card['id']}: the replay command is not in the fold")
        check(card["open"] == (i == 0), f"card {card['id']} is {'open' if card['open'] else 'folded'}")


def assert_legends_and_ticks(shown):
    """Every kind of mark each chart draws has a legend entry; every axis
    ticks on round numbers, evenly spaced (the phases' logarithmic axis at
    round values)."""
    for chart, marks in shown["marks"].items():
        missing = set(marks["drawn"]) - set(marks["legend"])
        check(not missing, f"chart {chart} draws {sorted(missing)} with no legend entry (legend {marks['legend']})")
        check(marks["legend_shown"], f"chart {chart}'s legend is not laid out")
    for chart, ticks in shown["ticks"].items():
        check(len(ticks) >= 2, f"chart {chart} has ticks {ticks}")
        if chart == "phase-chart":
            check(all(is_round(t) for t in ticks), f"chart {chart} ticks at {ticks}")
            continue
        step = ticks[1] - ticks[0]
        check(is_round(step) and all(math.isclose(b - a, step, rel_tol=1e-6) for a, b in zip(ticks, ticks[1:]))
              and all(math.isclose(t / step, round(t / step), abs_tol=1e-6) for t in ticks),
              f"chart {chart} ticks at {ticks}, not on round numbers")


def assert_page_matches(shown, summary, kept_files):
    check(shown["scripts"] == 0, f"the page holds {shown['scripts']} scripts")
    assert_top_matches(shown["top"], summary)
    check(shown["runs"] == str(summary["runs"]) and shown["failed"] == str(summary["failed"]),
          f"verdict shows {shown['runs']} runs, {shown['failed']} failed; the JSON {summary['runs']}, {summary['failed']}")
    clean = summary["failed"] == 0 and summary["leftover_processes"] == 0 and summary["leftover_isolated_homes"] == 0
    verdict = "interrupted" if summary["interrupted_by"] else "passed" if clean else "failed"
    check(shown["verdict"] == verdict and shown["badge"] == verdict, f"verdict {shown['verdict']}, not {verdict}")
    groups = {"plain": "none", "forced": "contend", "all": None}
    for line in shown["how_sure"]:
        group = summary["by_perturbation"][groups[line["group"]]] if groups[line["group"]] else summary
        bound = group["failure_rate_95"] if groups[line["group"]] else None
        check(line["runs"] == str(group["runs"]) and line["failures"] == str(group["failed"]),
              f"how sure ({line['group']}) counts {line['runs']} runs, {line['failures']} failures")
        if bound:
            check(close_to(line["low"], bound[0]) and close_to(line["high"], bound[1]),
                  f"how sure ({line['group']}) bounds {line['low']}..{line['high']}, not {bound}")
    check(len(shown["how_sure"]) >= 1, "no line says how sure")

    for chart in shown["charts"]:
        check(chart["box"][0] > 0 and chart["box"][1] > 0, f"chart {chart['id']} drawn with no size: {chart['box']}")
    drawn = {chart["id"]: chart for chart in shown["charts"]}
    check(shown["schedules"] == expected_schedules(summary),
          f"schedules on the page {shown['schedules']}, from the JSON {expected_schedules(summary)}")
    check(drawn["schedule-chart"]["bars"] > 0, "the schedule chart has no bar with a size")
    assert_latency_matches(shown, summary, drawn)
    check(drawn["phase-chart"]["bars"] > 0, "the phase chart has no bar with a size")
    phases = {name: stats for name, stats in summary["phases_ms"].items() if not name.startswith(ALL_LATENCY)}
    check(set(shown["phases"]) == set(phases), f"phases {set(shown['phases'])}, in the JSON {set(phases)}")
    for phase, stats in phases.items():
        for stat in ("p50", "p90", "p99", "max"):
            check(close_to(shown["phases"][phase][stat], stats[stat]),
                  f"{phase} {stat} is {shown['phases'][phase][stat]} on the page, {stats[stat]} in the JSON")
        check(shown["phases"][phase]["runs"] == str(stats["samples"]), f"{phase} runs")
    if summary["failed"]:
        expected = {kind: {"failed runs": str(summary["failure_kinds"][kind])} for kind in KIND_KEYS}
        check(shown["kinds"] == expected, f"kinds on the page {shown['kinds']}, in the JSON {expected}")

    assert_kept_index_and_cards(shown)
    assert_legends_and_ticks(shown)

    by_run = {k["run"]: k for k in shown["kept"]}
    for file in kept_files:
        run = os.path.basename(file)[len("run-"):-len(".json")]
        check(run in by_run, f"kept failure {file} not drawn")
        with open(file) as kept:
            soak = json.load(kept)["soak"]
        check(by_run[run]["kind"] == (soak["failure_kind"] or ""), f"run {run}'s kind")
        words = shlex.split(by_run[run]["replay"] or "")
        check(len(words) >= 3 and os.path.isabs(words[0]) and os.access(words[0], os.X_OK)
              and words[-2:] == ["--replay", file], f"run {run}'s replay does not run as printed: {words}")
        if soak["mode"] == "contend" and soak["schedule"]["steps"]:
            timeline = by_run[run]["timeline"]
            check(timeline and timeline[0] > 0 and timeline[1] > 0, f"run {run}'s timeline not drawn: {timeline}")


# ---- The tests --------------------------------------------------------------

def run_soak(soak, check_path, scratch):
    tmp = os.path.join(scratch, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp, VESK_DOUBLE_LOOK_THEN_ACT_MS="3")
    args = [soak, "--check", check_path, "--runs", "16", "--parallel", "2", "--perturb", "mixed", "--seed", "7",
            "--progress", "1000", "--keep", os.path.join(scratch, "keep"),
            "--json", os.path.join(scratch, "soak.json"), "--html", os.path.join(scratch, "soak.html")]
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=SOAK_TIMEOUT_S)
    check(done.returncode in (0, 1), f"the soak ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    with open(os.path.join(scratch, "soak.json")) as file:
        summary = json.load(file)
    kept = []
    for top, _, files in os.walk(os.path.join(scratch, "keep")):
        kept += [os.path.join(top, f) for f in files if f.startswith("run-") and f.endswith(".json")]
    return summary, sorted(kept)


def renders(soak, check_path, screenshot):
    with tempfile.TemporaryDirectory(prefix="html-report-test-") as scratch:
        summary, kept = run_soak(soak, check_path, scratch)
        browser = Browser()
        try:
            page = Page(browser, "file://" + os.path.join(scratch, "soak.html"))
            shown = page.evaluate(READ_PAGE)
            errors = page.console_errors()
            page.screenshot(screenshot)
        finally:
            browser.close()
        check(not errors, "console errors:\n" + "\n".join(errors))
        assert_page_matches(shown, summary, kept)
        pixels = png_pixels(screenshot)
        check(pixels[0] > 0 and pixels[1] > 0, "an empty screenshot")
        # The bars as painted: each colour covers at least most of the area
        # the page laid its bars out in (antialiased edges aside), beside
        # its legend's swatch.
        painted = []
        for name, colour in (("stream", STREAM_COLOUR), ("plain runs' latency", PLAIN_LATENCY_COLOUR)):
            area = shown["bar_area"].get("#%02x%02x%02x" % colour, 0)
            if name != "stream":
                check(area > 200, f"the {name} bars were laid out in {area} px")
            count = count_colour(pixels, colour)
            check(count >= 0.7 * area, f"the {name} bars cover {count} px of the screenshot, not their {area:.0f} px")
            painted.append(f"{name} {count} px of {area:.0f}")
        print(f"rendered: {summary['runs']} runs, {summary['failed']} failed, {len(kept)} kept failures drawn; "
              f"screenshot {screenshot} ({pixels[0]}x{pixels[1]}, bars painted: {', '.join(painted)})")


# A page that throws, and one whose script the report's policy refuses.
BROKEN_PAGES = {
    "a script that throws": "<!DOCTYPE html><html><body><p>x</p><script>notDefinedAnywhere();</script></body></html>",
    "a script the report's policy refuses": (
        "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\"></head><body><script>document.title = 'ran';</script></body></html>"),
}


def catches_errors():
    with tempfile.TemporaryDirectory(prefix="html-report-test-") as scratch:
        for name, html in BROKEN_PAGES.items():
            path = os.path.join(scratch, "broken.html")
            with open(path, "w") as file:
                file.write(html)
            browser = Browser()
            try:
                errors = Page(browser, "file://" + path).console_errors()
            finally:
                browser.close()
            check(errors, f"{name}: no console error reported")
            print(f"{name}: reported as {errors[0]}")


def main(argv):
    try:
        if argv[1:2] == ["renders"] and len(argv) == 5:
            renders(argv[2], argv[3], argv[4])
        elif argv[1:] == ["catches-errors"]:
            catches_errors()
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (Failed, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
