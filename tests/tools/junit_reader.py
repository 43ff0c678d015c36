#!/usr/bin/env python3
"""Reads a JUnit report as a CI system does and prints what it says as JSON.

    junit_reader.py REPORT.xml

The report must parse as XML 1.0 (expat refuses any character or markup
XML cannot hold) and have the layout CI systems read: a <testsuites> root
of <testsuite> children; each suite's tests, failures, errors and skipped
the counts of its testcases, of those holding a <failure>, an <error>, a
<skipped>; the root's the sums of its suites', its time their times' sum;
every time a decimal number of seconds; no testcase with more than one
outcome, each outcome with a type and a message. Otherwise it prints the
first thing wrong and exits 1.

Printed: {"tests", "failures", "errors", "skipped", "time", "suites": [names],
"properties": {name: [values]}, "cases": [{"classname", "name", "time",
"outcome" ("" or the element), "type", "message", "text"}]}.
"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree

COUNTS = ("tests", "failures", "errors", "skipped")
OUTCOMES = {"failure": "failures", "error": "errors", "skipped": "skipped"}
DECIMAL = re.compile(r"\d+(\.\d+)?")


class LayoutError(Exception):
    pass


def attribute(element, name):
    value = element.get(name)
    if value is None:
        raise LayoutError(f"<{element.tag}> has no {name}")
    return value


def count(element, name):
    value = attribute(element, name)
    if not value.isdigit():
        raise LayoutError(f"<{element.tag}> {name} is {value!r}, not a count")
    return int(value)


def seconds(element):
    value = attribute(element, "time")
    if not DECIMAL.fullmatch(value):
        raise LayoutError(f"<{element.tag}> time is {value!r}, not a decimal number of seconds")
    return float(value)


def read_case(case):
    found = {"classname": attribute(case, "classname"), "name": attribute(case, "name"),
             "time": seconds(case), "outcome": "", "type": "", "message": "", "text": ""}
    for child in case:
        if child.tag in OUTCOMES:
            if found["outcome"]:
                raise LayoutError(f"testcase {found['name']} holds both <{found['outcome']}> and <{child.tag}>")
            found["outcome"] = child.tag
            if child.tag != "skipped":
                found["type"] = attribute(child, "type")
                found["message"] = attribute(child, "message")
            found["text"] = child.text or ""
        elif child.tag not in ("system-out", "system-err", "properties"):
            raise LayoutError(f"testcase {found['name']} holds <{child.tag}>")
    return found


def read_suite(suite, report):
    attribute(suite, "name")
    cases = []
    for child in suite:
        if child.tag == "testcase":
            cases.append(read_case(child))
        elif child.tag == "properties":
            for prop in child:
                if prop.tag != "property":
                    raise LayoutError(f"<properties> holds <{prop.tag}>")
                report["properties"].setdefault(attribute(prop, "name"), []).append(attribute(prop, "value"))
        elif child.tag not in ("system-out", "system-err"):
            raise LayoutError(f"testsuite holds <{child.tag}>")
    held = {"tests": len(cases)}
    for outcome, key in OUTCOMES.items():
        held[key] = sum(1 for case in cases if case["outcome"] == outcome)
    for key in COUNTS:
        if count(suite, key) != held[key]:
            raise LayoutError(f"testsuite {suite.get('name')} {key} is {suite.get(key)}, "
                              f"not the {held[key]} its testcases make")
    report["cases"].extend(cases)
    report["suites"].append(suite.get("name"))
    return held, seconds(suite)


def read_report(path):
    root = ElementTree.parse(path).getroot()
    if root.tag != "testsuites":
        raise LayoutError(f"the root is <{root.tag}>, not <testsuites>")
    report = {"suites": [], "properties": {}, "cases": []}
    sums = dict.fromkeys(COUNTS, 0)
    time = 0.0
    for suite in root:
        if suite.tag != "testsuite":
            raise LayoutError(f"<testsuites> holds <{suite.tag}>")
        held, suite_time = read_suite(suite, report)
        for key in COUNTS:
            sums[key] += held[key]
        time += suite_time
    for key in COUNTS:
        if count(root, key) != sums[key]:
            raise LayoutError(f"testsuites {key} is {root.get(key)}, not the {sums[key]} its suites add up to")
    # Each time is given to the millisecond.
    if abs(seconds(root) - time) > 0.0005 * (len(report["suites"]) + 1):
        raise LayoutError(f"testsuites time is {root.get('time')}, not the {time:.3f} its suites add up to")
    report.update(sums)
    report["time"] = seconds(root)
    return report


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: junit_reader.py REPORT.xml")
    try:
        report = read_report(sys.argv[1])
    except (LayoutError, ElementTree.ParseError) as wrong:
        sys.exit(f"junit_reader: {sys.argv[1]}: {wrong}")
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
