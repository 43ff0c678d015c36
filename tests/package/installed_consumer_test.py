#!/usr/bin/env python3
"""Installs this tree's build as a user gets it, then builds and tests a vesk
project of its own (tests/consumer) against the installed package alone.

    installed_consumer_test.py prefix|deb SOURCE BUILD WORK DOUBLE GENERATOR

prefix: `cmake --install BUILD` into WORK, then moves the prefix, so that
        a package that named where it was installed fails; also refuses, at
        configure time, a VESK path that scripts/run-check refuses.
deb:    `cpack -G DEB` in WORK, lintian (no error), `dpkg-deb -x` into
        WORK/root; the prefix is WORK/root/usr. Without dpkg-deb,
        dpkg-shlibdeps or lintian it is skipped (status 77) and says why.

Then the consumer is configured against the prefix, built, and its CTest run:
every test passes with the correct double (DOUBLE), and every test fails
with the check's message when the double delivers on both paths
(VESK_DOUBLE_HOOK=once); the check itself ends with status 101 then.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys

SKIPPED = 77
BOTH_PATHS_MESSAGE = ("exactly-once invariant violated: stream_count=1 hook_count=1 "
                      "(expected total=1)")
CHECKS = ["vesk_exactly_once", "vesk_exactly_once_by_path"]
SOAK = "vesk_soak"
SOAK_RUNS = 12


class Failed(Exception):
    pass


def run(command, expect=0, env=None, cwd=None):
    """Runs command; its status must be expect (None: any). Returns the result."""
    result = subprocess.run([str(part) for part in command], env=env, cwd=cwd,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace")
    if expect is not None and result.returncode != expect:
        raise Failed("%s ended with %d, expected %d\n--- stdout\n%s\n--- stderr\n%s"
                     % (" ".join(map(str, command)), result.returncode, expect,
                        result.stdout, result.stderr))
    return result


def plain_environment():
    """The caller's environment without any script for the double: a correct vesk."""
    return {k: v for k, v in os.environ.items() if not k.startswith("VESK_DOUBLE_")}


def faulty_environment():
    env = plain_environment()
    env["VESK_DOUBLE_HOOK"] = "once"
    return env


def expect(condition, what):
    if not condition:
        raise Failed(what)


def installed_prefix(work, build):
    """Installs into work, moves the prefix, and returns where it is now."""
    installed = work / "installed"
    run(["cmake", "--install", build, "--prefix", installed])
    link = installed / "bin" / "stream_hook_race_soak"
    expect(link.is_symlink() and os.readlink(link) == "../libexec/stream_hook_race/soak",
           "bin/stream_hook_race_soak is not the relative link to the soak: %s"
           % (os.readlink(link) if link.is_symlink() else "no link"))
    expect((installed / "libexec/stream_hook_race/soak_copy").is_file(),
           "soak_copy is not beside the soak")
    moved = work / "moved"
    installed.rename(moved)
    for config in (moved / "lib/cmake/StreamHookRace").iterdir():
        text = config.read_text()
        for path in (build, installed):
            expect(str(path) not in text, "%s names %s" % (config, path))
    return moved


def deb_prefix(work, build):
    """Packs the build as a .deb, lints it and extracts it; returns its prefix, or None."""
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "lintian") if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (scripts/setup installs them)" % ", ".join(missing))
        return None
    packages = work / "deb"
    run(["cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", packages])
    debs = sorted(packages.glob("stream-hook-race_1.0.0_*.deb"))
    expect(len(debs) == 1, "cpack made %s, expected one stream-hook-race_1.0.0_<arch>.deb"
           % [p.name for p in packages.iterdir()])
    deb = debs[0]
    lint = run(["lintian", deb], expect=None)
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
    expect(not errors and lint.returncode == 0,
           "lintian ended with %d:\n%s" % (lint.returncode, lint.stdout + lint.stderr))
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    names = {item.split()[0] for item in depends.split(",") if item.strip()}
    for needed in ("cmake", "make", "g++", "libgtest-dev", "libicu-dev", "python3", "libseccomp2"):
        expect(needed in names, "the .deb does not depend on %s: %s" % (needed, depends))
    root = work / "root"
    run(["dpkg-deb", "-x", deb, root])
    return root / "usr"


def configure(source, folder, prefix, double, generator, *definitions, expect_status=0):
    return run(["cmake", "-S", source / "tests/consumer", "-B", folder, "-G", generator,
                "-DCMAKE_PREFIX_PATH=%s" % prefix, "-DCONSUMER_VESK_DOUBLE=%s" % double,
                "-DCONSUMER_SOAK_RUNS=%d" % SOAK_RUNS,
                *definitions], expect=expect_status)


def refuses_what_run_check_refuses(source, work, prefix, double, generator):
    """A plain VESK path that scripts/run-check refuses stops the configure, in its words."""
    cases = [
        ("relative", "vesk/relative"),
        ("two blanks", "/opt/two  blanks/vesk"),
        ("quote", '/opt/quote"d/vesk'),
    ]
    caller = "stream_hook_race_add_test(NAME vesk_exactly_once_by_path): "
    for name, path in cases:
        refusal = run([sys.executable, source / "scripts/vesk-path-refusal", path]).stdout
        if refusal:
            reason, shown = refusal.splitlines()
            words = caller + "VESK: %s:" % reason
            # CMake folds a message's text, but prints a line that starts
            # with a blank as it stands: the path is shown there, blanks kept.
            path_line = "   " + shown
        else:
            words = (caller + "VESK must be an absolute path or a generator expression such as "
                     "$<TARGET_FILE:vesk>, got '%s'" % path)
            path_line = None
        folder = work / ("refused-" + name.replace(" ", "-"))
        result = configure(source, folder, prefix, double, generator,
                           "-DCONSUMER_VESK_PATH=%s" % path, expect_status=1)
        expect(" ".join(words.split()) in " ".join(result.stderr.split())
               and (path_line is None or path_line in result.stderr.splitlines()),
               "%s: the configure did not refuse %r in the words %r:\n%s"
               % (name, path, words, result.stderr))
        expect(not (folder / "build.ninja").exists() and not (folder / "Makefile").exists(),
               "%s: the refused configure generated a build" % name)


def test_commands(consumer):
    """Each test's command line and folder, as CTest runs it."""
    listing = json.loads(run(["ctest", "--test-dir", consumer, "--show-only=json-v1"]).stdout)
    commands = {}
    for test in listing["tests"]:
        folder = next(p["value"] for p in test["properties"] if p["name"] == "WORKING_DIRECTORY")
        commands[test["name"]] = (test["command"], folder)
    return commands


def passes_with_a_correct_vesk(consumer, prefix):
    run(["ctest", "--test-dir", consumer, "--output-on-failure"], env=plain_environment())
    for name in CHECKS:
        report = (consumer / "stream_hook_race" / name / "report.xml").read_text()
        expect('tests="1" failures="0"' in report, "%s: report.xml holds no passed check:\n%s"
               % (name, report))
    junit = (consumer / "stream_hook_race" / SOAK / "soak.xml").read_text()
    expect('tests="%d" failures="0"' % SOAK_RUNS in junit,
           "the soak's JUnit file does not hold %d passed runs:\n%s" % (SOAK_RUNS, junit[:600]))
    for name in ("soak.json", "soak.html"):
        expect((consumer / "stream_hook_race" / SOAK / name).is_file(), "the soak left no " + name)
    check = consumer / "stream_hook_race" / CHECKS[0] / "stream_hook_race"
    # The help lays its paragraphs out word by word, so a long path may
    # start a line of its own.
    help_text = " ".join(run([check, "--help"]).stdout.split())
    readme = prefix / "share/doc/stream_hook_race/README.md"
    expect("More in %s" % readme in help_text and readme.is_file(),
           "the check's --help does not name the installed manual %s:\n%s" % (readme, help_text))
    expect("fixed when it was built: %s" % (consumer / "vesk") in help_text,
           "the check's --help does not name the project's vesk:\n" + help_text)


def fails_with_a_faulty_vesk(consumer):
    ctest = run(["ctest", "--test-dir", consumer, "--output-on-failure"], expect=None,
                env=faulty_environment())
    expect(ctest.returncode != 0, "CTest passed with a vesk that delivers on both paths")
    for name in CHECKS + [SOAK]:
        expect(any(name + " " in line and "***Failed" in line for line in ctest.stdout.splitlines()),
               "%s did not fail with a vesk that delivers on both paths:\n%s" % (name, ctest.stdout))
    log = (consumer / "Testing/Temporary/LastTest.log").read_text(errors="replace")
    expect(log.count(BOTH_PATHS_MESSAGE) >= len(CHECKS),
           "the CTest log does not hold the check's message for each check:\n" + log[-3000:])
    junit = (consumer / "stream_hook_race" / SOAK / "soak.xml").read_text()
    expect('tests="%d" failures="%d"' % (SOAK_RUNS, SOAK_RUNS) in junit and BOTH_PATHS_MESSAGE in junit,
           "the soak's JUnit file does not hold %d failed runs with the check's message:\n%s"
           % (SOAK_RUNS, junit[:600]))
    command, folder = test_commands(consumer)[CHECKS[0]]
    check = run(command, expect=None, env=faulty_environment(), cwd=folder)
    expect(check.returncode == 101 and BOTH_PATHS_MESSAGE in check.stdout,
           "the check ended with %d, expected 101 and its message:\n%s"
           % (check.returncode, check.stdout + check.stderr))


def main(arguments):
    if len(arguments) != 6 or arguments[0] not in ("prefix", "deb"):
        print(__doc__, file=sys.stderr)
        return 2
    kind = arguments[0]
    source, build, work, double = (pathlib.Path(a).resolve() for a in arguments[1:5])
    generator = arguments[5]
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        prefix = installed_prefix(work, build) if kind == "prefix" else deb_prefix(work, build)
        if prefix is None:
            return SKIPPED
        consumer = work / "consumer"
        configure(source, consumer, prefix, double, generator)
        run(["cmake", "--build", consumer])
        passes_with_a_correct_vesk(consumer, prefix)
        fails_with_a_faulty_vesk(consumer)
        if kind == "prefix":
            refuses_what_run_check_refuses(source, work, prefix, double, generator)
    except Failed as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
