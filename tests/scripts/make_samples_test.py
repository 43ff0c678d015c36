"""scripts/make-samples rewrites a sample between its markers and nothing else,
and --check names every sample whose provenance a reader could not trust.

A fixture tree (make_samples/manual.md, with its own table of samples in
make_samples/samples.json, whose commands are printf and friends) is made a git
repository of its own in a scratch directory, so that the commits the script
records are known to the test.

    make_samples_test.py SOURCE_DIR [unittest arguments]
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(sys.argv[1]).resolve()
SCRIPT = ROOT / "scripts" / "make-samples"
FIXTURE = pathlib.Path(__file__).resolve().parent / "make_samples"


def git(tree, *arguments):
    return subprocess.run(["git", "-C", str(tree), "-c", "user.name=test", "-c", "user.email=test@test",
                           *arguments], check=True, capture_output=True, text=True).stdout.strip()


class FixtureTree(unittest.TestCase):
    """A tree whose first commit holds a source file and the table, and whose
    second adds the manual, its samples marked as made at the first."""

    def setUp(self):
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="make-samples-test."))
        self.addCleanup(shutil.rmtree, scratch)
        self.tree, self.build = scratch / "tree", scratch / "build"
        self.tree.mkdir()
        self.build.mkdir()
        (self.build / "made-here").write_text("made in the build folder it was given\n")
        git(self.tree, "init", "-q")
        (self.tree / "code.txt").write_text("the code\n")
        shutil.copy(FIXTURE / "samples.json", self.tree / "samples.json")
        git(self.tree, "add", "code.txt", "samples.json")
        git(self.tree, "commit", "-q", "-m", "code")
        self.first = git(self.tree, "rev-parse", "--short", "HEAD")
        self.manual = self.tree / "manual.md"
        self.manual.write_bytes(self.fixture("manual.md"))
        git(self.tree, "add", "manual.md")
        git(self.tree, "commit", "-q", "-m", "manual")
        self.second = git(self.tree, "rev-parse", "--short", "HEAD")

    def fixture(self, name, made=""):
        text = (FIXTURE / name).read_bytes().replace(b"@COMMIT@", self.first.encode())
        return text.replace(b"@MADE@", made.encode())

    def make_samples(self, *arguments):
        return subprocess.run([sys.executable, str(SCRIPT), "--root", str(self.tree),
                               "--samples", str(self.tree / "samples.json"),
                               "--build", str(self.build), *arguments],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)


class Rewrite(FixtureTree):

    def test_rewrites_the_named_samples_between_their_markers_and_no_other_byte(self):
        result = self.make_samples("greeting", "middle")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.manual.read_bytes(), self.fixture("expected.md", made=self.second))
        self.assertEqual(self.make_samples("--check").returncode, 0)

    def test_without_names_rewrites_every_sample_but_the_measured_ones(self):
        result = self.make_samples()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.manual.read_bytes(), self.fixture("expected.md", made=self.second))

    def test_a_changed_manual_is_no_uncommitted_change_but_changed_code_is(self):
        self.assertEqual(self.make_samples("greeting").returncode, 0)
        self.assertEqual(self.make_samples("middle").returncode, 0)
        self.assertEqual(self.manual.read_bytes(), self.fixture("expected.md", made=self.second))
        (self.tree / "code.txt").write_text("the code, changed\n")
        self.assertEqual(self.make_samples("middle").returncode, 0)
        marker = f"at commit: {self.second} plus uncommitted changes -->"
        visible = f"at commit `{self.second}` plus uncommitted changes:"
        self.assertIn(f"| sed -n 2p; {marker}\nMade by `printf 'one\\ntwo\\nthree\\n' | sed -n 2p` {visible}",
                      self.manual.read_text())
        self.assertEqual(self.make_samples("--check").returncode, 0)

    def test_what_cannot_be_made_leaves_the_manual_as_it_was(self):
        cases = [
            (["refused"], "sample refused: 'printf 'not shown\\n'; exit 3' ended with status 3, expected 0"),
            (["greeting", "refused"], "ended with status 3, expected 0; no sample was rewritten"),
            (["figures"], "sample figures is a table of figures taken from"),
            (["nosuch"], "no sample named nosuch (see --list)"),
        ]
        before = self.manual.read_bytes()
        for names, message in cases:
            with self.subTest(names=names):
                result = self.make_samples(*names)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.manual.read_bytes(), before)


class Check(FixtureTree):

    def edit(self, path, old, new):
        text = path.read_text()
        self.assertIn(old, text)
        path.write_text(text.replace(old, new, 1))

    def test_the_fixture_as_made_passes(self):
        result = self.make_samples("--check")
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_names_each_fault_of_a_marker_or_a_block(self):
        middle_marker = f"sed -n 2p; at commit: {self.first} -->"
        middle_visible = f"sed -n 2p` at commit `{self.first}`:"
        cases = [
            ("a block of output outside the markers", "manual.md", "Text between.\n",
             "Text between.\n\n```\nstray output\n```\n",
             "manual.md:19: a block of output with no sample marker around it"),
            ("a block of output behind a longer fence", "manual.md", "Text between.\n",
             "Text between.\n\n~~~~\nstray output\n~~~~\n",
             "manual.md:19: a block of output with no sample marker around it"),
            ("a marker with no commit", "manual.md", middle_marker, "sed -n 2p; at commit:  -->",
             "manual.md:19: a sample marker with no commit"),
            ("a marker with no command", "manual.md", "made by: printf 'one\\ntwo\\nthree\\n' | sed -n 2p;",
             "made by: ;", "manual.md:19: a sample marker with no command"),
            ("a marker without its commit field", "manual.md", middle_marker, "sed -n 2p -->",
             "manual.md:19: a sample marker that is not"),
            ("a commit the repository does not hold", "manual.md", middle_marker,
             "sed -n 2p; at commit: 0000000 -->", "commit 0000000 is not in this repository"),
            ("a marked command the script no longer runs", "samples.json", "sed -n 2p", "sed -n 3p",
             "sample middle is marked as made by 'printf 'one\\ntwo\\nthree\\n' | sed -n 2p', "
             "but the script makes it with 'printf 'one\\ntwo\\nthree\\n' | sed -n 3p'"),
            ("a line for readers that says something else", "manual.md", middle_visible,
             "sed -n 2p` at commit `0000000`:", "the line after its marker must read: Made by"),
            ("a sample of the table with no marker", "manual.md", "<!-- sample: figures;",
             "<!-- sample: numbers;", "manual.md: sample figures of the script's table has no marker there"),
            ("a marker the table does not know", "manual.md", "<!-- sample: figures;",
             "<!-- sample: numbers;", "sample numbers is not in scripts/make-samples' table"),
            ("a sample marked twice", "manual.md", "<!-- sample: figures;",
             "<!-- sample: middle;", "sample middle is marked already, in manual.md"),
            ("a sample never closed", "manual.md", "| a | 1 |\n<!-- /sample -->", "| a | 1 |",
             "sample figures is never closed"),
            ("an output sample with no fenced block", "manual.md", "```\nold middle\n```\n", "old middle\n",
             "sample middle must hold one fenced block of output"),
            ("a table sample with no table", "manual.md", "| what | figure |\n|---|---|\n| a | 1 |\n",
             "```\n| a | 1 |\n```\n", "sample figures must hold a table and no fenced block"),
        ]
        pristine = {name: (self.tree / name).read_bytes() for name in ("manual.md", "samples.json")}
        for what, file, old, new, fault in cases:
            with self.subTest(what):
                for name, content in pristine.items():
                    (self.tree / name).write_bytes(content)
                self.edit(self.tree / file, old, new)
                result = self.make_samples("--check")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(fault, result.stderr)

    def test_a_block_that_shows_commands_or_other_text_needs_no_marker(self):
        # What a block holds is text, a marker's form included.
        for info in ("sh", "text"):
            with self.subTest(info=info):
                block = f"\n\n```{info}\nnot output\n<!-- sample: x; made by: ; at commit:  -->\n```\n"
                self.manual.write_bytes(self.fixture("manual.md") + block.encode())
                result = self.make_samples("--check")
                self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
