"""The soak's recipes (tools/recipes/) run unchanged and keep the evidence.

Each recipe's own commands, taken from its file, run on this machine as far as
they go without CI or a cluster: the CI matrix's jobs step by step (artifacts
uploaded and downloaded between them, the matrix made from its expressions),
and the Kubernetes Jobs' containers with the variables Kubernetes would give
them (the completion index, the Job's uid), each pod a local process and the
claim a local directory. Every job of the CI matrix starts on a fresh
machine at the same workspace path, with nothing of the others but their
artifacts. A recipe's build of the reference vesk is not run: the workspace's
build/bin holds what it would have left, the build's soak, with the check
built against the test double as build/bin/stream_hook_race, so that the
double's environment decides how the runs go, whatever the timing. A build
for a vesk of the user's own (a copy of the double, at a path of the test's
own) runs as the recipe gives it. The Kubernetes merge's wait runs its own
code with the API server's answers given by the test. The Kubernetes image's
stages run as far as they go without a container engine: the first stage's
configure for real (its build and cpack recorded, its .deb packed from this
build), the .deb extracted where apt installs it, and the final stage's check
built against it for each vesk its build arguments name.

    recipes_test.py SOURCE_DIR BIN_DIR [unittest arguments]

BIN_DIR holds the build's soak, stream_hook_race_double and vesk_double.
"""
import concurrent.futures
import fcntl
import fnmatch
import hashlib
import json
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
import xml.etree.ElementTree

import yaml

ROOT = pathlib.Path(sys.argv[1]).resolve()
BIN = pathlib.Path(sys.argv[2]).resolve()
RECIPES = ROOT / "tools" / "recipes"
MANUAL = ROOT / "tools" / "README.md"
# Runs per shard: a recipe reads its count from this variable.
RUNS = "2"
# The double delivers on both paths in every run: each run fails, whatever
# the timing, so that each shard keeps failures.
FAILING = {"VESK_DOUBLE_HOOK": "once"}
# What a pod's commands need built: the soak, the launcher of its copies, the
# check it runs, the vesk the check runs; for a vesk of the user's own, all but
# the reference vesk.
NEEDED_TARGETS = {"soak", "soak_copy", "stream_hook_race", "vesk"}
OWN_VESK_TARGETS = NEEDED_TARGETS - {"vesk"}
STEP_SECONDS = 600


def say(completed):
    """A finished process's output, for a failure message."""
    return f"status {completed.returncode}\nstdout:\n{completed.stdout}\nstderr:\n{completed.stderr}"


def workspace(parent, name, replaced=None):
    """A checkout of the tree at parent/name: its top-level entries linked,
    build folders left out. replaced maps a path in the tree to the text of a
    program that stands in for it."""
    home = parent / name
    home.mkdir()

    def link(source, target, inside):
        target.mkdir(exist_ok=True)
        for entry in source.iterdir():
            if source == ROOT and (entry.name.startswith("build") or entry.name == ".git"):
                continue
            relative = f"{inside}{entry.name}"
            stand_in = (replaced or {}).get(relative)
            if stand_in is not None:
                (target / entry.name).write_text(stand_in)
                (target / entry.name).chmod(0o755)
            elif any(path.startswith(relative + "/") for path in replaced or {}):
                link(entry, target / entry.name, relative + "/")
            else:
                (target / entry.name).symlink_to(entry)

    link(ROOT, home, "")
    return home


def provide_build(home):
    """What the recipes' build leaves in build/bin, from this build."""
    bin_dir = home / "build" / "bin"
    bin_dir.mkdir(parents=True)
    for name, built in (("soak", "soak"), ("soak_copy", "soak_copy"),
                        ("stream_hook_race", "stream_hook_race_double"), ("vesk", "vesk_double")):
        (bin_dir / name).symlink_to(BIN / built)


def build_targets(command):
    """The target sets of each `cmake --build --preset default --target ...`
    in the command, in their order."""
    found = re.findall(r"cmake --build --preset default --target ((?:[\w-]+ ?)+)", command)
    assert found, f"no build of the default preset's targets in {command!r}"
    return [set(targets.split()) for targets in found]


def junit_counts(path):
    """The tests, failures and errors a JUnit report's root counts."""
    root = xml.etree.ElementTree.parse(path).getroot()
    return tuple(int(root.get(key)) for key in ("tests", "failures", "errors"))


def writes_junit(*command):
    """Whether this soak (or soak merge) writes a JUnit report (its --help
    lists --junit)."""
    completed = subprocess.run([BIN / "soak", *command, "--help"], capture_output=True, text=True)
    return "--junit" in completed.stdout


def check_built_for(vesk, folder):
    """The bin folder of a soak and check built for that vesk in folder:
    configured and built the first time, brought up to date after, one
    test process at a time."""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder.parent / f"{folder.name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for command in (["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", f"-DVESK_PATH={vesk}",
                         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_UNITY_BUILD=ON"],
                        ["cmake", "--build", folder, "--target", *sorted(OWN_VESK_TARGETS)]):
            completed = subprocess.run(command, capture_output=True, text=True, timeout=STEP_SECONDS)
            assert completed.returncode == 0, f"{command}: {say(completed)}"
    return folder / "bin"


def read_json(path):
    return json.loads(pathlib.Path(path).read_text())


def html_merge():
    """Whether this soak merge writes an HTML report (its --help lists --html)."""
    completed = subprocess.run([BIN / "soak", "merge", "--help"], capture_output=True, text=True)
    return "--html" in completed.stdout


def evidence(test, shard_dir, expected_status, kept):
    """shard_dir holds what tools/recipes/soak-shard promises: the summary,
    the printed summary, the status, and the kept failures."""
    test.assertTrue((shard_dir / "soak.json").is_file(), f"{shard_dir}: no summary")
    test.assertTrue((shard_dir / "soak.txt").read_text().startswith("soak: "), f"{shard_dir}: no printed summary")
    test.assertEqual((shard_dir / "status").read_text().strip(), expected_status, f"{shard_dir}: status")
    summary = read_json(shard_dir / "soak.json")
    # The JUnit report counts what the summary counts: a testcase per run, a
    # failure per failed run.
    test.assertEqual((shard_dir / "soak.xml").is_file(), writes_junit(),
                     f"{shard_dir}: a JUnit report though the soak writes none, or none though it does")
    if writes_junit():
        test.assertEqual(junit_counts(shard_dir / "soak.xml")[:2], (summary["runs"], summary["failed"]), shard_dir)
    kept_runs = sorted(shard_dir.glob("soak-failures/soak-*/run-*.json"))
    if kept:
        test.assertTrue(kept_runs, f"{shard_dir}: no kept failure under soak-failures/")
        test.assertEqual(len(kept_runs), summary["failed"], f"{shard_dir}: a kept failure per failed run")
    else:
        test.assertFalse(kept_runs, f"{shard_dir}: kept failures of a soak that passed")


# GitHub Actions, as far as the recipe uses it.

EXPRESSION = re.compile(r"\$\{\{\s*(.*?)\s*\}\}")


def evaluate(expression, context):
    """The value of one ${{ }} expression of the forms the recipe uses."""
    inner = re.fullmatch(r"fromJSON\((.*)\)", expression)
    if inner:
        return json.loads(evaluate(inner.group(1), context))
    parts = expression.split(".")
    if parts[0] in ("matrix", "env") and len(parts) == 2:
        return context[parts[0]][parts[1]]
    if parts[0] in ("needs", "steps") and len(parts) == 4 and parts[2] == "outputs":
        return context[parts[0]][parts[1]]["outputs"][parts[3]]
    raise AssertionError(f"an expression this test does not evaluate: {expression!r}")


def substitute(value, context):
    if not isinstance(value, str):
        return value
    whole = EXPRESSION.fullmatch(value.strip())
    if whole:
        return evaluate(whole.group(1), context)
    return EXPRESSION.sub(lambda found: str(evaluate(found.group(1), context)), value)


def is_always(step):
    return step.get("if") in ("always()", "${{ always() }}")


class JobRun:
    def __init__(self, name, home, working_directory):
        self.name = name
        self.home = home
        self.working_directory = working_directory
        self.failed = False
        self.steps = {}  # a step's name (or action) to its finished process, for run steps

    def step(self, name):
        assert name in self.steps, f"{self.name}: no step {name!r} ran; ran {list(self.steps)}"
        return self.steps[name]


class Workflow:
    """One run of a GitHub Actions workflow, its jobs run here one by one."""

    def __init__(self, document, scratch, env):
        self.document = document
        self.scratch = scratch
        self.given = {**{key: str(value) for key, value in document.get("env", {}).items()}, **env}
        # Each job's machine has its workspace at this one path.
        self.workspace = scratch / "runner" / "work" / "repository"
        self.env = {**os.environ, **self.given, "GITHUB_WORKSPACE": str(self.workspace)}
        self.artifacts = scratch / "artifacts"
        self.artifacts.mkdir()
        self.outputs = {}

    def job(self, name):
        return self.document["jobs"][name]

    def needs(self, name):
        needs = self.job(name).get("needs", [])
        return [needs] if isinstance(needs, str) else needs

    def context(self, name, matrix=None):
        return {"matrix": matrix or {}, "steps": {}, "env": self.given,
                "needs": {need: {"outputs": self.outputs.get(need, {})} for need in self.needs(name)}}

    def run_job(self, name, matrix=None):
        """Runs the job on a fresh machine: an empty checkout of the user's
        repository at the workspace path, the one before it gone."""
        label = name + "".join(f"-{value}" for value in (matrix or {}).values())
        shutil.rmtree(self.workspace, ignore_errors=True)
        self.workspace.mkdir(parents=True)
        context = self.context(name, matrix)
        inside = self.job(name).get("defaults", {}).get("run", {}).get("working-directory", ".")
        job_run = JobRun(label, self.workspace, self.workspace / substitute(inside, context))
        for step in self.job(name)["steps"]:
            if job_run.failed and not is_always(step):
                continue
            status = self.run_step(step, job_run, context)
            if status != 0 and not step.get("continue-on-error"):
                job_run.failed = True
        self.outputs[name] = {key: substitute(value, context) for key, value in self.job(name).get("outputs", {}).items()}
        return job_run

    def run_step(self, step, job_run, context):
        home = job_run.home
        if "uses" in step:
            action, settings = step["uses"].split("@")[0], step.get("with", {})
            if action == "actions/checkout":
                # The user's repository is the empty workspace; this tree is
                # checked out where the step says.
                if "repository" in settings:
                    assert substitute(settings["repository"], context), "no repository to check this tree out from"
                    tree = home / substitute(settings["path"], context)
                    workspace(tree.parent, tree.name)
                return 0
            if action == "actions/upload-artifact":
                return self.upload(settings, home, context)
            if action == "actions/download-artifact":
                return self.download(settings, home, context)
            raise AssertionError(f"an action this test does not run: {step['uses']}")
        script = step["run"]
        if "cmake --build" in script and not self.given.get("VESK"):
            # The reference's build, as the double stands in for it.
            assert NEEDED_TARGETS <= build_targets(script)[-1], f"the build leaves out some of {NEEDED_TARGETS}"
            provide_build(home / self.given["CHECK_TREE"])
            return 0
        outputs = home.parent / f"{home.name}.github-output"
        outputs.write_text("")
        env = dict(self.env, GITHUB_OUTPUT=str(outputs))
        env.update({key: str(substitute(value, context)) for key, value in step.get("env", {}).items()})
        completed = subprocess.run(["sh", "-e", "-c", script], cwd=job_run.working_directory, env=env,
                                   capture_output=True, text=True, timeout=STEP_SECONDS)
        job_run.steps[step.get("name", script)] = completed
        if "id" in step:
            context["steps"][step["id"]] = {"outputs": dict(
                line.split("=", 1) for line in outputs.read_text().splitlines() if "=" in line)}
        return completed.returncode

    def upload(self, settings, home, context):
        name = substitute(settings["name"], context)
        paths = [substitute(line.strip(), context).rstrip("/")
                 for line in str(settings["path"]).splitlines() if line.strip()]
        found = [match for path in paths for match in sorted(home.glob(path))]
        if not found:
            return 1 if settings.get("if-no-files-found", "warn") == "error" else 0
        # The root of the artifact is the least common ancestor of the paths.
        root = pathlib.Path(os.path.commonpath([home / path for path in paths]))
        if not root.is_dir():
            root = root.parent
        artifact = self.artifacts / name
        assert not artifact.exists() or settings.get("overwrite"), f"artifact {name} uploaded twice"
        for match in found:
            target = artifact / match.relative_to(root)
            if match.is_dir():
                shutil.copytree(match, target, dirs_exist_ok=True)
            else:
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(match, target)
        return 0

    def download(self, settings, home, context):
        path = home / substitute(settings.get("path", "."), context)
        if "name" in settings:
            name = substitute(settings["name"], context)
            if not (self.artifacts / name).is_dir():
                return 1
            shutil.copytree(self.artifacts / name, path, dirs_exist_ok=True)
            return 0
        for artifact in sorted(self.artifacts.iterdir()):
            if fnmatch.fnmatch(artifact.name, settings["pattern"]):
                target = path if settings.get("merge-multiple") else path / artifact.name
                shutil.copytree(artifact, target, dirs_exist_ok=True)
        return 0


class CiMatrix(unittest.TestCase):
    def setUp(self):
        self.document = yaml.safe_load((RECIPES / "ci-matrix.yml").read_text())
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="ci-matrix."))
        self.addCleanup(shutil.rmtree, self.scratch)

    def run_workflow(self, env, skipped_shards=(), scratch=None):
        """Runs build, the shards of the matrix but the skipped ones, then the
        merge, as GitHub would after them, each on a machine of its own
        (here one after the other: they share the workspace path)."""
        workflow = Workflow(self.document, scratch or self.scratch, env)
        build = workflow.run_job("build")
        self.assertFalse(build.failed, "the build job failed:\n" + "\n".join(
            f"{name}: {say(completed)}" for name, completed in build.steps.items()))
        matrix = substitute(self.document["jobs"]["shard"]["strategy"]["matrix"]["shard"],
                            workflow.context("shard"))
        shards = {shard: workflow.run_job("shard", {"shard": shard}) for shard in matrix if shard not in skipped_shards}
        return workflow, matrix, shards, workflow.run_job("merge")

    def assert_published(self, workflow, shards, failed_runs):
        """The merge job published the merged summary, its page, its JUnit
        report and every shard's kept failures."""
        published = workflow.artifacts / "soak-merged"
        self.assertEqual((published / "soak.html").is_file(), html_merge(),
                         "an HTML report published though soak merge writes none, or not published though it does")
        self.assertEqual((published / "soak.xml").is_file(), writes_junit("merge"))
        if writes_junit("merge"):
            # A testcase per shard, failed when any of its runs failed.
            self.assertEqual(junit_counts(published / "soak.xml"),
                             (len(shards), sum(1 for runs in failed_runs.values() if runs), 0))
        for shard, runs in failed_runs.items():
            kept = list(published.glob(f"shard-{shard}/soak-failures/soak-*/run-*.json"))
            self.assertEqual(len(kept), runs, f"shard {shard}: the kept failures published")

    def test_the_jobs_wait_and_keep_their_evidence_whatever_happened(self):
        jobs = self.document["jobs"]
        self.assertEqual(self.document["defaults"]["run"]["shell"], "sh", "this test runs the steps with sh -e")
        self.assertEqual(jobs["shard"]["needs"], "build")
        self.assertFalse(jobs["shard"]["strategy"]["fail-fast"], "one shard's failure cancels the others")
        self.assertEqual(set(jobs["merge"]["needs"]), {"build", "shard"})
        # The merge runs after failed shards too, though not after a cancel.
        self.assertEqual(jobs["merge"]["if"], "${{ !cancelled() && needs.build.result == 'success' }}")
        for name in ("shard", "merge"):
            uploads = [step for step in jobs[name]["steps"] if step.get("uses", "").startswith("actions/upload-artifact")]
            self.assertTrue(uploads, f"{name} uploads nothing")
            for step in uploads:
                self.assertTrue(is_always(step), f"{name}: an upload that a failed step skips: {step}")

    def test_the_shard_count_is_read_from_one_place_and_the_run_fails_with_the_merged_verdict(self):
        # Three shards in place of the recipe's four: the matrix and the
        # merge both follow the one variable.
        self.assertIn("SHARDS", self.document["env"])
        cases = [("every run passed", {}, "0", 0), ("every run failed", FAILING, "1", 1)]
        for name, double_env, shard_status, verdict in cases:
            with self.subTest(name):
                scratch = self.scratch / name.replace(" ", "-")
                scratch.mkdir()
                workflow, matrix, shards, merge = self.run_workflow(
                    {"SHARDS": "3", "SOAK_RUNS": RUNS, **double_env}, scratch=scratch)
                self.assertEqual(matrix, [1, 2, 3])
                for shard, job_run in shards.items():
                    # A shard whose runs failed still ends well: the merge judges it.
                    self.assertFalse(job_run.failed, say(job_run.step("soak")))
                    evidence(self, workflow.artifacts / f"soak-shard-{shard}" / f"shard-{shard}", shard_status,
                             kept=verdict != 0)
                merged = merge.step("merge")
                self.assertEqual(merged.returncode, verdict, say(merged))
                self.assertEqual(merge.failed, verdict != 0, "the run's outcome is not the merged verdict")
                self.assertNotIn("left no summary", merged.stderr)
                self.assertIn("soak: 6 runs", merged.stdout)
                published = workflow.artifacts / "soak-merged"
                summary = read_json(published / "soak.json")
                self.assertEqual((summary["soaks"], summary["runs"], summary["failed"]), (3, 6, 6 * verdict))
                self.assertEqual((published / "soak.txt").read_text(), merged.stdout)
                self.assert_published(workflow, shards, {shard: int(RUNS) * verdict for shard in shards})

    def test_a_vesk_of_the_users_own_is_built_once_and_every_shard_soaks_its_bytes_at_its_path(self):
        # The user's vesk is a program that runs a second file beside it, both
        # left by the user's build in the user's checkout, which no other job
        # has: only the packed copies reach the shards' fresh machines.
        wrapper = b'#!/bin/sh\nexec "$(dirname "$0")/vesk-program" "$@"\n'
        vesk_build = (f"mkdir -p out && cp {shlex.quote(str(BIN / 'vesk_double'))} out/vesk-program && "
                      f"printf '%s' {shlex.quote(wrapper.decode())} >out/vesk && chmod +x out/vesk")
        workflow, matrix, shards, merge = self.run_workflow({
            "SHARDS": "2", "SOAK_RUNS": RUNS, "VESK": "$GITHUB_WORKSPACE/out/vesk", "VESK_BUILD": vesk_build,
            "VESK_FILES": "out/vesk out/vesk-program", **FAILING})
        self.assertEqual(matrix, [1, 2])
        summaries = []
        for shard, job_run in shards.items():
            with self.subTest(shard=shard):
                self.assertFalse(job_run.failed, say(job_run.step("soak")))
                shard_dir = workflow.artifacts / f"soak-shard-{shard}" / f"shard-{shard}"
                evidence(self, shard_dir, "1", kept=True)
                summary = read_json(shard_dir / "soak.json")
                summaries.append(summary)
                self.assertEqual(summary["target"], str(workflow.workspace / "out" / "vesk"))
                self.assertEqual(summary["target_sha256"], hashlib.sha256(wrapper).hexdigest())
                # Only the double, run through the wrapper, delivers on both
                # paths in every run.
                self.assertEqual(summary["failure_kinds"]["both"], int(RUNS), summary["failure_kinds"])
        self.assertEqual(len({summary["check_sha256"] for summary in summaries}), 1, "the shards ran other checks")
        merged = merge.step("merge")
        self.assertEqual(merged.returncode, 1, say(merged))
        self.assertTrue(merge.failed, "a red verdict left the run green")
        self.assertEqual(read_json(workflow.artifacts / "soak-merged" / "soak.json")["runs"], 2 * int(RUNS))
        self.assert_published(workflow, shards, {shard: int(RUNS) for shard in shards})

    def test_a_shard_that_left_no_summary_is_named_and_the_verdict_is_not_green(self):
        workflow, matrix, shards, merge = self.run_workflow({"SHARDS": "3", "SOAK_RUNS": RUNS}, skipped_shards=(2,))
        present = [workflow.artifacts / f"soak-shard-{shard}" / f"shard-{shard}" / "soak.json" for shard in (1, 3)]
        # What the shards that ran soaked passed: only the missing one can
        # make the verdict red.
        alone = subprocess.run([BIN / "soak", "merge", *present], capture_output=True, text=True)
        self.assertEqual(alone.returncode, 0, say(alone))
        merged = merge.step("merge")
        self.assertEqual(merged.returncode, 1, say(merged))
        self.assertTrue(merge.failed)
        self.assertIn("merge-shards: shard 2 left no summary (no status either", merged.stderr)
        self.assertIn("merge-shards: not green: 1 of 3 shards", merged.stderr)
        self.assertEqual(read_json(workflow.artifacts / "soak-merged" / "soak.json")["runs"], 4)


# Kubernetes, as far as it goes without a cluster.

def k8s_documents():
    documents = [document for document in yaml.safe_load_all((RECIPES / "k8s-indexed-job.yaml").read_text()) if document]
    return {(document["kind"], document["metadata"]["name"]): document for document in documents}


def containerfile():
    """The Containerfile's instructions as (keyword, arguments), continuation
    lines joined."""
    text = re.sub(r"\\\n", " ", (RECIPES / "Containerfile").read_text())
    return [tuple(line.split(None, 1)) for line in text.splitlines() if line.strip() and not line.startswith("#")]


def containerfile_stages():
    """The Containerfile's stages, each as its FROM's arguments and its other
    instructions."""
    stages = []
    for keyword, args in containerfile():
        if keyword == "FROM":
            stages.append((args, []))
        else:
            assert stages, f"{keyword} before the first FROM"
            stages[-1][1].append((keyword, args))
    return stages


def substitute_arguments(text, given):
    """text with the build arguments ${NAME:-default} and $NAME given."""
    text = re.sub(r"\$\{(\w+):-([^}]*)\}", lambda found: given.get(found.group(1)) or found.group(2), text)
    return re.sub(r"\$\{?(\w+)\}?", lambda found: given.get(found.group(1), ""), text)


def place_copy(sources, destination, resolve, root, workdir):
    """Does what a COPY does in an image whose root is root: each source's
    local paths (resolve gives them, a pattern's matches) at destination, a
    relative one taken from workdir; a directory's contents, not itself."""
    target = root / (destination if destination.startswith("/") else f"{workdir}/{destination}").lstrip("/")
    for source in sources:
        paths = resolve(source)
        assert paths, f"COPY {source}: nothing there"
        for path in paths:
            if path.is_dir():
                shutil.copytree(path, target, dirs_exist_ok=True)
            elif destination.endswith("/") or len(sources) > 1 or len(paths) > 1:
                target.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, target / path.name)
            else:
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, target)


def within(command, root):
    """A shell command with each absolute path it names taken inside root."""
    return re.sub(r"(?<![\w.$}/])/(?=[\w*])", lambda found: shlex.quote(str(root)) + "/", command)


def image_environment(instructions):
    """The variables the ENV instructions set (NAME=value forms)."""
    variables = {}
    for keyword, args in instructions:
        if keyword == "ENV":
            variables.update(word.partition("=")[::2] for word in shlex.split(args))
    return variables


def only(found, what):
    assert len(found) == 1, f"expected one {what}, found {len(found)}"
    return found[0]


WAIT_STAND_IN = '''#!/usr/bin/python3
# tools/recipes/wait-for-job where no cluster is at hand: its own code, with
# the API server's answers read from a file in their order.
import importlib.machinery, importlib.util, json, sys
loader = importlib.machinery.SourceFileLoader("wait_for_job", {real!r})
real = importlib.util.module_from_spec(importlib.util.spec_from_loader("wait_for_job", loader))
loader.exec_module(real)
answers = json.load(open({answers!r}))
asked = []
def get_job(name):
    asked.append(name)
    with open({asked!r}, "w") as out:
        json.dump(asked, out)
    answer = answers[min(len(asked), len(answers)) - 1]
    if answer == "unreachable":
        raise OSError("connection refused")
    if answer == "forbidden":
        raise real.Refused("the API server answered 403 Forbidden")
    return answer
sys.exit(real.main(sys.argv, get_job=get_job, sleep=lambda seconds: None))
'''


def job_state(uid, completions, **status):
    return {"metadata": {"uid": uid}, "spec": {"completions": completions}, "status": status}


def ended(kind):
    return [{"type": kind, "status": "True"}]


class Kubernetes(unittest.TestCase):
    def setUp(self):
        self.documents = k8s_documents()
        self.claim = only([d for (kind, _), d in self.documents.items() if kind == "PersistentVolumeClaim"], "claim")
        jobs = [d for (kind, _), d in self.documents.items() if kind == "Job"]
        self.soak_job = only([job for job in jobs if job["spec"].get("completionMode") == "Indexed"], "Indexed Job")
        self.merge_job = only([job for job in jobs if job is not self.soak_job], "merge Job")
        # The pods run the image's final stage.
        self.image_workdir = only([args for keyword, args in containerfile_stages()[-1][1] if keyword == "WORKDIR"],
                                  "WORKDIR")
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="k8s-job."))
        self.addCleanup(shutil.rmtree, self.scratch)

    def container_command(self, job, container, volumes, fields, overrides):
        """The argv and environment of a container of the Job's pods, with the
        pod's volumes at the local directories `volumes` names and the
        downward API's fields from `fields`."""
        pod = job["spec"]["template"]["spec"]
        self.assertEqual(container["image"], self.soak_job["spec"]["template"]["spec"]["containers"][0]["image"])
        self.assertEqual(container["workingDir"], self.image_workdir, "the pod does not start where the image built the tree")
        env, given = dict(os.environ), {}
        for variable in container.get("env", []):
            if "value" in variable:
                given[variable["name"]] = variable["value"]
            else:
                given[variable["name"]] = fields[variable["valueFrom"]["fieldRef"]["fieldPath"]]
        env.update(given)
        argv = container["command"] + container.get("args", [])
        kinds = {volume["name"]: volume for volume in pod["volumes"]}
        for mount in container.get("volumeMounts", []):
            # The commands reach each volume through a variable, which the
            # test points at the volume's local directory.
            self.assertNotIn(mount["mountPath"] + "/", " ".join(argv), "a command names a mount path itself")
            names = [name for name, value in given.items() if value == mount["mountPath"]]
            self.assertTrue(names, f"no variable gives the commands {mount['mountPath']}")
            self.assertIn(mount["name"], kinds)
            for name in names:
                env[name] = str(volumes[mount["name"]])
        for name, value in overrides.items():
            self.assertIn(name, given, f"the container reads no {name}")
            env[name] = value
        return argv, env

    def claim_volume(self, job):
        volume = only([v for v in job["spec"]["template"]["spec"]["volumes"] if "persistentVolumeClaim" in v], "claim volume")
        self.assertEqual(volume["persistentVolumeClaim"]["claimName"], self.claim["metadata"]["name"])
        return volume["name"]

    def run_pods(self, home, claim_dir, uid, extra_env, indexes):
        """The pods of a run of the soak Job with these completion indexes,
        two at a time; their finished processes."""
        pod = self.soak_job["spec"]["template"]["spec"]
        container = only(pod["containers"], "soak container")
        volumes = {self.claim_volume(self.soak_job): claim_dir}
        fields = {"metadata.labels['batch.kubernetes.io/controller-uid']": uid}

        def run(index):
            argv, env = self.container_command(self.soak_job, container, volumes, fields, {"SOAK_RUNS": RUNS})
            env.update(extra_env, JOB_COMPLETION_INDEX=str(index))
            return subprocess.run(argv, cwd=home, env=env, capture_output=True, text=True, timeout=STEP_SECONDS)

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            return list(pool.map(run, indexes))

    def merge_pod(self, claim_dir, answers):
        """The merge Job's pod: its wait, with the API server's answers given,
        then (once the wait wrote what it learned) its merge. Both finished
        processes (the merge None when it did not start), and the names the
        wait asked for."""
        pod = self.merge_job["spec"]["template"]["spec"]
        answers_file, asked_file = self.scratch / "answers.json", self.scratch / "asked.json"
        answers_file.write_text(json.dumps(answers))
        home = workspace(self.scratch, f"merge-pod-{uuid.uuid4()}", {"tools/recipes/wait-for-job": WAIT_STAND_IN.format(
            real=str(RECIPES / "wait-for-job"), answers=str(answers_file), asked=str(asked_file))})
        provide_build(home)
        run_info = home.parent / f"{home.name}.run-info"
        run_info.mkdir()
        empty = only([v["name"] for v in pod["volumes"] if "emptyDir" in v], "emptyDir volume")
        volumes = {self.claim_volume(self.merge_job): claim_dir, empty: run_info}
        finished = []
        for container in pod["initContainers"] + pod["containers"]:
            argv, env = self.container_command(self.merge_job, container, volumes, {}, {})
            finished.append(subprocess.run(argv, cwd=home, env=env, capture_output=True, text=True, timeout=STEP_SECONDS))
            if finished[-1].returncode != 0:
                break
        asked = json.loads(asked_file.read_text()) if asked_file.exists() else []
        return finished[0], finished[1] if len(finished) > 1 else None, asked

    def test_the_objects_name_each_other(self):
        pod = self.merge_job["spec"]["template"]["spec"]
        account = pod["serviceAccountName"]
        self.assertIn(("ServiceAccount", account), self.documents)
        binding = only([d for (kind, _), d in self.documents.items() if kind == "RoleBinding"], "RoleBinding")
        self.assertIn({"kind": "ServiceAccount", "name": account}, binding["subjects"])
        role = self.documents[("Role", binding["roleRef"]["name"])]
        soak_name = self.soak_job["metadata"]["name"]
        self.assertEqual(role["rules"], [{"apiGroups": ["batch"], "resources": ["jobs"],
                                          "resourceNames": [soak_name], "verbs": ["get"]}])
        wait = only(pod["initContainers"], "wait")
        self.assertIn({"name": "SOAK_JOB", "value": soak_name}, wait["env"])
        self.claim_volume(self.soak_job)
        self.claim_volume(self.merge_job)
        spec = self.soak_job["spec"]
        # One pod's failure fails its own index only.
        self.assertEqual(spec["backoffLimitPerIndex"], 0)
        self.assertNotIn("backoffLimit", spec)
        self.assertEqual(spec["parallelism"], spec["completions"])
        self.assertEqual(spec["template"]["spec"]["restartPolicy"], "Never")
        self.assertEqual(self.merge_job["spec"]["backoffLimit"], 0, "a red verdict would be merged again")

    def test_the_image_installs_the_package_and_builds_the_check_for_the_vesk_its_build_argument_names(self):
        missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "make") if shutil.which(tool) is None]
        if missing:
            self.skipTest(f"{', '.join(missing)} not installed (scripts/setup installs them)")
        (build_from, build_stage), (final_from, final_stage) = containerfile_stages()
        self.assertEqual(final_from, "debian:bookworm")
        image, _, stage_name = build_from.partition(" AS ")
        self.assertEqual(image, "debian:bookworm")
        self.assertTrue(stage_name, "the first stage has no name to copy from")
        deb = self.first_stage_builds_the_tree_and_its_package(build_stage)
        build_workdir = only([args for keyword, args in build_stage if keyword == "WORKDIR"], "first stage's WORKDIR")

        def from_first_stage(source):
            """What the first stage leaves at source: the .deb its cpack made
            (here in a folder of the test's own), else this tree's build."""
            relative = os.path.relpath(source, f"{build_workdir}/build")
            self.assertFalse(relative.startswith(".."), f"the image copies {source} from outside the first stage's build")
            return sorted(deb.parent.glob(relative)) or sorted(BIN.parent.glob(relative))

        defaults = dict(args.partition("=")[::2] for keyword, args in final_stage if keyword == "ARG")
        own = self.scratch / "context" / "my-vesk"
        (own / "bin").mkdir(parents=True)
        shutil.copy2(BIN / "vesk_double", own / "bin" / "vesk")
        (own / "share").mkdir()
        (own / "share" / "settings").write_text("what the vesk reads at run time\n")
        reference = BIN.parent / "bin" / "vesk"
        cases = [
            ("no build argument: the reference", {}, "/vesk/vesk", {"vesk": reference}),
            ("a folder of the user's own, its program by name", {"VESK_DIR": "my-vesk", "VESK_NAME": "bin/vesk"},
             "/vesk/bin/vesk", {"bin/vesk": own / "bin" / "vesk", "share/settings": own / "share" / "settings"}),
            ("a program's name without a folder", {"VESK_NAME": "bin/vesk"}, None, None),
        ]
        for name, arguments, vesk, landed in cases:
            with self.subTest(name):
                given = {**defaults, **arguments}
                root = self.scratch / f"final-{uuid.uuid4()}"
                workdir = root / self.image_workdir.lstrip("/")
                env = {**os.environ, **given, "CMAKE_PREFIX_PATH": str(root / "usr")}
                refused = None
                for keyword, args in final_stage:
                    if keyword == "WORKDIR":
                        (root / args.lstrip("/")).mkdir(parents=True, exist_ok=True)
                    elif keyword == "COPY":
                        *sources, destination = args.split()
                        first_stage = sources[0] == f"--from={stage_name}"
                        sources = [substitute_arguments(source, given) for source in sources[first_stage:]]
                        resolve = from_first_stage if first_stage else lambda source: sorted(
                            (self.scratch / "context").glob(source)) or sorted(ROOT.glob(source))
                        place_copy(sources, destination, resolve, root, self.image_workdir)
                    elif keyword == "RUN" and "apt-get install" in args:
                        # apt installs the .deb the first stage made, with
                        # what it depends on; here it is extracted in its
                        # place, and the commands after the install run.
                        steps = [step.strip() for step in args.split("&&")]
                        install = only([i for i, step in enumerate(steps) if "apt-get install" in step], "install")
                        debs = [match for token in steps[install].split() if token.endswith(".deb")
                                for match in root.glob(token.lstrip("/"))]
                        self.assertEqual(debs, [root / "tmp" / deb.name], "apt does not install the first stage's .deb")
                        completed = subprocess.run(["dpkg-deb", "-x", debs[0], root], capture_output=True, text=True)
                        self.assertEqual(completed.returncode, 0, say(completed))
                        self.assertIn("rm -rf /var/lib/apt/lists/*", args)
                        completed = subprocess.run(["sh", "-e", "-c", within(" && ".join(steps[install + 1:]), root)],
                                                   capture_output=True, text=True)
                        self.assertEqual(completed.returncode, 0, say(completed))
                    elif keyword == "RUN":
                        # The check's build runs as it stands, against the
                        # package where apt put it; the other commands place
                        # files, taken inside the image's root.
                        command = args if "cmake" in args else within(args, root)
                        completed = subprocess.run(["sh", "-e", "-c", command], cwd=workdir, env=env,
                                                   capture_output=True, text=True, timeout=STEP_SECONDS)
                        if completed.returncode != 0:
                            refused = completed
                            break
                if vesk is None:
                    self.assertIsNotNone(refused, "the image was built for a vesk its folder does not hold")
                    self.assertIn("VESK_NAME=bin/vesk", refused.stderr)
                    continue
                self.assertIsNone(refused, refused and say(refused))
                # /vesk holds the folder named and nothing else.
                files = {str(path.relative_to(root / "vesk")): path for path in (root / "vesk").rglob("*") if path.is_file()}
                self.assertEqual(set(files), set(landed))
                for relative, source in landed.items():
                    self.assertEqual(files[relative].read_bytes(), source.read_bytes(), relative)
                self.assertEqual(list((root / "tmp").iterdir()), [], "the image keeps what it only needed to build")
                variables = image_environment(final_stage)
                soak, check = (root / variables[key].lstrip("/") for key in ("SOAK", "SOAK_CHECK"))
                self.assertEqual(soak.resolve(), (root / "usr/libexec/stream_hook_race/soak").resolve())
                self.assertTrue(os.access(soak, os.X_OK), soak)
                self.assertTrue(os.access(check, os.X_OK), f"SOAK_CHECK={variables['SOAK_CHECK']}: no check built there")
                # The help lays its paragraphs out word by word.
                completed = subprocess.run([check, "--help"], capture_output=True, text=True)
                help_text = " ".join(completed.stdout.split())
                named = re.findall(r"fixed when it was built: (\S+)", help_text)
                self.assertEqual(named, [vesk], say(completed) if not named else "the check runs another vesk")
                # Each script a pod runs lies where the pod starts it.
                for job in (self.soak_job, self.merge_job):
                    pod = job["spec"]["template"]["spec"]
                    for container in pod.get("initContainers", []) + pod["containers"]:
                        for script in re.findall(r"tools/recipes/[\w-]+", " ".join(container["args"])):
                            self.assertTrue(os.access(root / container["workingDir"].lstrip("/") / script, os.X_OK), script)

    def first_stage_builds_the_tree_and_its_package(self, stage):
        """Runs the first stage's commands on a copy of the tree as it copies
        it, its configure for real, its build and its cpack recorded; the .deb
        that cpack makes, made from this tree's build in a folder of the
        test's own."""
        workdir = only([args for keyword, args in stage if keyword == "WORKDIR"], "first stage's WORKDIR")
        copies = [args.split() for keyword, args in stage if keyword == "COPY"]
        copied = {source for sources in copies for source in sources[:-1]}
        for top in ["CMakeLists.txt", "CMakePresets.json", "scripts"] + re.findall(
                r"add_subdirectory\((\w+)", (ROOT / "CMakeLists.txt").read_text()):
            self.assertIn(top, copied, f"the image's build leaves {top} out")
        runs = [args for keyword, args in stage if keyword == "RUN"]
        self.assertEqual(runs[0].split("&&")[0].strip(), "./scripts/setup")
        root = self.scratch / "first-stage"
        for *sources, destination in copies:
            place_copy(sources, destination, lambda source: [ROOT / source], root, workdir)
        source = root / workdir.lstrip("/")
        completed = subprocess.run(["./scripts/setup"], cwd=source, capture_output=True, text=True, timeout=STEP_SECONDS)
        self.assertEqual(completed.returncode, 0, say(completed))
        shims = self.scratch / "shims"
        shims.mkdir()
        recorded = self.scratch / "recorded"
        (shims / "cmake").write_text(f'#!/bin/sh\nif [ "$1" = --build ]; then echo "$PWD cmake $*" >>{shlex.quote(str(recorded))}; '
                                     f'exit 0; fi\nexec {shlex.quote(shutil.which("cmake"))} "$@"\n')
        (shims / "cpack").write_text(f'#!/bin/sh\necho "$PWD cpack $*" >>{shlex.quote(str(recorded))}\n')
        for shim in shims.iterdir():
            shim.chmod(0o755)
        env = {**os.environ, "PATH": f"{shims}:{os.environ['PATH']}"}
        completed = subprocess.run(["sh", "-e", "-c", runs[-1]], cwd=source, env=env, capture_output=True,
                                   text=True, timeout=STEP_SECONDS)
        self.assertEqual(completed.returncode, 0, say(completed))
        self.assertIn(f"VESK_PATH:STRING={source / 'build' / 'bin' / 'vesk'}\n", (source / "build" / "CMakeCache.txt").read_text(),
                      "the first stage's build is not the reference vesk's")
        # The whole default build, then its .deb packed in its build folder.
        self.assertEqual(recorded.read_text().splitlines(), [f"{source} cmake --build --preset default",
                                                             f"{source / 'build'} cpack -G DEB"])
        packages = self.scratch / "deb"
        completed = subprocess.run(["cpack", "-G", "DEB", "--config", BIN.parent / "CPackConfig.cmake", "-B", packages],
                                   capture_output=True, text=True, timeout=STEP_SECONDS)
        self.assertEqual(completed.returncode, 0, say(completed))
        return only(sorted(packages.glob("stream-hook-race_*.deb")), ".deb")

    def test_every_pod_keeps_its_evidence_and_the_merge_takes_its_own_runs_shards_alone(self):
        claim_dir = self.scratch / "claim"
        home = workspace(self.scratch, "image")
        provide_build(home)
        completions = self.soak_job["spec"]["completions"]
        # A reused claim: an earlier run of the Job left the summary of its
        # first pod there, and this run's first pod leaves none (killed
        # before its soak ended); the others soak.
        earlier_uid, uid = str(uuid.uuid4()), str(uuid.uuid4())
        earlier = self.run_pods(home, claim_dir, earlier_uid, FAILING, [0])
        self.assertEqual(earlier[0].returncode, 0, say(earlier[0]))
        earlier_soak = read_json(only(list(claim_dir.glob("runs/*/shard-1/soak.json")), "earlier summary"))["soak_id"]
        for index, pod in zip(range(1, completions), self.run_pods(home, claim_dir, uid, FAILING, range(1, completions))):
            with self.subTest(index=index):
                # Failed runs do not fail the pod: its index is done.
                self.assertEqual(pod.returncode, 0, say(pod))
                evidence(self, claim_dir / "runs" / uid / f"shard-{index + 1}", "1", kept=True)
        soak_name = self.soak_job["metadata"]["name"]
        wait, merge, asked = self.merge_pod(claim_dir, [
            None, job_state(uid, completions, active=completions - 1),
            job_state(uid, completions, succeeded=completions - 1, failed=1, conditions=ended("Failed"))])
        self.assertEqual(wait.returncode, 0, say(wait))
        self.assertEqual(asked, [soak_name] * 3)
        self.assertEqual(merge.returncode, 1, say(merge))
        self.assertIn("merge-shards: shard 1 left no summary (no status either", merge.stderr)
        run_dir = claim_dir / "runs" / uid
        summary = read_json(run_dir / "soak.json")
        # This run's pods and no soak of the earlier run.
        self.assertNotIn(earlier_soak, summary["soak_ids"])
        self.assertEqual((summary["soaks"], summary["runs"], summary["failed"]),
                         (completions - 1, (completions - 1) * int(RUNS), (completions - 1) * int(RUNS)))
        self.assertEqual((run_dir / "soak.txt").read_text(), merge.stdout)
        self.assertEqual((run_dir / "soak.html").is_file(), html_merge())
        self.assertEqual((run_dir / "soak.xml").is_file(), writes_junit("merge"))
        if writes_junit("merge"):
            self.assertEqual(junit_counts(run_dir / "soak.xml"), (completions - 1, completions - 1, 0))

    def test_a_pod_soaks_with_the_soak_and_check_its_environment_names(self):
        # A soak and its check built for the double, another vesk than the
        # tree's; the pod's tree has no build at all.
        own = check_built_for(BIN / "vesk_double", BIN.parent / "recipes-test" / "double-check")
        cases = [
            ("SOAK alone: the check it was built with", {"SOAK": own / "soak"}, own / "stream_hook_race"),
            ("SOAK and SOAK_CHECK", {"SOAK": BIN / "soak", "SOAK_CHECK": BIN / "stream_hook_race_double"},
             BIN / "stream_hook_race_double"),
        ]
        for name, variables, check in cases:
            with self.subTest(name):
                claim_dir = self.scratch / f"claim-{uuid.uuid4()}"
                home = workspace(self.scratch, f"image-{uuid.uuid4()}")
                uid = str(uuid.uuid4())
                variables = {key: str(value) for key, value in variables.items()}
                # The first shard's runs fail, the second's pass.
                for index, double_env in ((0, FAILING), (1, {})):
                    pod = only(self.run_pods(home, claim_dir, uid, {**variables, **double_env}, [index]), "pod")
                    self.assertEqual(pod.returncode, 0, say(pod))
                run_dir = claim_dir / "runs" / uid
                evidence(self, run_dir / "shard-1", "1", kept=True)
                evidence(self, run_dir / "shard-2", "0", kept=False)
                for shard in (1, 2):
                    summary = read_json(run_dir / f"shard-{shard}" / "soak.json")
                    self.assertEqual(summary["check_sha256"], hashlib.sha256(check.read_bytes()).hexdigest())
                    self.assertEqual(summary["target"], str(BIN / "vesk_double"))
                merged = subprocess.run([home / "tools" / "recipes" / "merge-shards", run_dir, "2"], capture_output=True,
                                        text=True, env={**os.environ, "SOAK": variables["SOAK"]})
                self.assertEqual(merged.returncode, 1, say(merged))
                self.assertEqual(read_json(run_dir / "soak.json")["runs"], 2 * int(RUNS))
                self.assertEqual((run_dir / "soak.xml").is_file(), writes_junit("merge"))
                if writes_junit("merge"):
                    self.assertEqual(junit_counts(run_dir / "soak.xml"), (2, 1, 0))

    def test_the_merge_waits_until_every_pod_of_the_soak_has_ended(self):
        uid = str(uuid.uuid4())
        done = job_state(uid, 8, succeeded=8, conditions=ended("Complete"))
        cases = [
            ("not created yet, then running, then complete", [None, job_state(uid, 8, active=8), done], 0),
            ("complete while a pod still terminates", [job_state(uid, 8, succeeded=7, terminating=1, conditions=ended("Complete")), done], 0),
            ("failed while pods are still active", [job_state(uid, 8, active=2, failed=1, conditions=ended("Failed")),
                                                    job_state(uid, 8, succeeded=7, failed=1, conditions=ended("Failed"))], 0),
            ("the API server out of reach for a while", ["unreachable", "unreachable", done], 0),
            ("the service account may not read the Job", ["forbidden"], 2),
            ("a uid that is none", [job_state("../../etc", 8, succeeded=8, conditions=ended("Complete"))], 2),
        ]
        for name, answers, status in cases:
            with self.subTest(name):
                claim_dir = self.scratch / f"claim-{uuid.uuid4()}"
                claim_dir.mkdir()
                wait, merge, asked = self.merge_pod(claim_dir, answers)
                self.assertEqual(wait.returncode, status, say(wait))
                # Every answer before the last was one to wait on.
                self.assertEqual(len(asked), len(answers), say(wait))
                if status == 0:
                    self.assertIn(f"SOAK_RUN={uid}, SOAK_SHARDS=8", wait.stderr)
                    # Nothing of that run on the claim: the merge names every shard.
                    self.assertEqual(merge.returncode, 2, say(merge))
                    self.assertIn("merge-shards: shard 8 left no summary", merge.stderr)
                else:
                    self.assertIsNone(merge, "the merge ran without knowing which run to merge")

    def test_a_stopped_pod_leaves_the_summary_of_the_runs_it_finished(self):
        claim_dir = self.scratch / "claim"
        home = workspace(self.scratch, "image")
        provide_build(home)
        uid = str(uuid.uuid4())
        container = only(self.soak_job["spec"]["template"]["spec"]["containers"], "soak container")
        argv, env = self.container_command(
            self.soak_job, container, {self.claim_volume(self.soak_job): claim_dir},
            {"metadata.labels['batch.kubernetes.io/controller-uid']": uid}, {"SOAK_RUNS": "1000"})
        log = self.scratch / "double.log"
        env.update(JOB_COMPLETION_INDEX="0", VESK_DOUBLE_LOG=str(log))
        with subprocess.Popen(argv, cwd=home, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as pod:
            # Stopped once its soak runs the vesk, whichever run that is.
            deadline = time.monotonic() + STEP_SECONDS
            while not (log.exists() and log.read_text()) and pod.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIsNone(pod.poll(), "the pod ended before it was stopped")
            pod.send_signal(signal.SIGTERM)
            stdout, stderr = pod.communicate(timeout=STEP_SECONDS)
        self.assertEqual(pod.returncode, 128 + signal.SIGTERM, f"{stdout}\n{stderr}")
        shard_dir = claim_dir / "runs" / uid / "shard-1"
        self.assertEqual((shard_dir / "status").read_text().strip(), str(128 + signal.SIGTERM))
        summary = read_json(shard_dir / "soak.json")
        self.assertEqual(summary["interrupted_by"], "SIGTERM")
        self.assertLess(summary["runs"], 1000)
        merged = subprocess.run([home / "tools" / "recipes" / "merge-shards", claim_dir / "runs" / uid, "1"],
                                capture_output=True, text=True)
        self.assertNotEqual(merged.returncode, 0, say(merged))
        self.assertIn("merge-shards: shard 1's soak ended with status 143 before its runs were done", merged.stderr)


class Manual(unittest.TestCase):
    def test_the_manual_gives_the_commands_the_recipes_run(self):
        manual = MANUAL.read_text()
        ci = yaml.safe_load((RECIPES / "ci-matrix.yml").read_text())["jobs"]
        commands = [step["run"] for job in ("shard", "merge") for step in ci[job]["steps"]
                    if "tools/recipes/" in step.get("run", "")]
        documents = k8s_documents()
        for document in documents.values():
            if document["kind"] == "Job":
                pod = document["spec"]["template"]["spec"]
                for container in pod.get("initContainers", []) + pod["containers"]:
                    commands += container["args"]
        self.assertEqual(len(commands), 5)
        for command in commands:
            with self.subTest(command):
                self.assertIn(command, manual)

    def test_the_setup_step_installs_what_the_recipes_and_their_test_need(self):
        packages = re.search(r'^packages="([^"]*)"', (ROOT / "scripts" / "setup").read_text(), re.M).group(1).split()
        self.assertIn("python3", packages)
        self.assertIn("python3-yaml", packages)
        self.assertIn("python3", (RECIPES / "wait-for-job").read_text().splitlines()[0])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
