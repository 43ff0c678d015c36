"""The soak's recipes (tools/recipes/) parse as YAML and run the commands
tools/README.md gives: each shard a soak with a seed of its own and a --json
summary, then one soak merge of them."""
import pathlib
import re
import sys

import yaml

ROOT = pathlib.Path(sys.argv[1])
MANUAL = (ROOT / "tools" / "README.md").read_text()
SHARD = re.compile(r"build/bin/soak --runs \d+ --seed \S+ --json \S+")
MERGE = re.compile(r"build/bin/soak merge \S+ --json \S+")


def commands(node):
    """Every string in the document."""
    if isinstance(node, dict):
        for value in node.values():
            yield from commands(value)
    elif isinstance(node, list):
        for value in node:
            yield from commands(value)
    elif isinstance(node, str):
        yield node


def check(path, text_too=""):
    document = yaml.safe_load(path.read_text())
    found = list(commands(document)) + [text_too]
    shard = [c for c in found if SHARD.search(c)]
    merge = [c for c in found if MERGE.search(c)]
    assert shard, f"{path}: no shard's soak command"
    assert merge, f"{path}: no soak merge command"
    for command in shard + merge:
        wanted = (SHARD.search(command) or MERGE.search(command)).group(0)
        assert wanted in MANUAL, f"{path}: tools/README.md does not give {wanted!r}"
    return document


ci = check(ROOT / "tools" / "recipes" / "ci-matrix.yml")
assert ci["jobs"]["shard"]["strategy"]["matrix"]["shard"], "no shards in the matrix"
assert ci["jobs"]["merge"]["needs"] == "shard", "the merge does not wait for the shards"

k8s_path = ROOT / "tools" / "recipes" / "k8s-indexed-job.yaml"
k8s = check(k8s_path, k8s_path.read_text())
assert k8s["kind"] == "Job" and k8s["spec"]["completionMode"] == "Indexed", "not an Indexed Job"
assert "JOB_COMPLETION_INDEX" in str(k8s), "the pods' seeds do not come from their index"
print("recipes parse and run the manual's commands")
