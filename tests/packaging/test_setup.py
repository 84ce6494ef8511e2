"""scripts/setup on a machine that lacks things: it asks apt-get for Debian's npm only where no npm
is found, and its run part (scripts/run's) asks for nothing that only the tests need and sets up
none of the tests' npm packages or servers. apt-get is a stand-in that writes down what it was
asked (it may not install anything here); dpkg-query is the real one, or a stand-in that knows no
package, for a machine where nothing is installed yet."""

import os
import shutil
import subprocess
import tempfile
import unittest

from scratch_path import link_programs

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Packages only the tests need: none may be asked for by the run part.
TEST_ONLY = {"libgtest-dev", "libbenchmark-dev", "tmux", "xvfb", "python3-aiohttp", "npm", "clang",
             "espeak-ng", "libtermkey-dev"}


class Setup(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velmora-setup-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.bin = os.path.join(self.scratch, "bin")
        os.makedirs(self.bin)
        self.log = os.path.join(self.scratch, "apt-get.log")
        self.stub("apt-get", 'echo "$*" >> %s' % self.log)

    def stub(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def setup(self, part, kit):
        env = dict(os.environ, PATH=self.bin, VELTERM_OPENWEBUI_KIT=kit)
        run = subprocess.run([os.path.join(SOURCE, "scripts", "setup"), part], env=env,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split() for line in f]

    def installed(self, calls):
        return {p for c in calls if c[:1] == ["install"] for p in c[1:] if not p.startswith("-")}

    def test_npm_comes_from_debian_only_where_none_is_found(self):
        if shutil.which("npm") is None or os.geteuid() != 0:
            self.skipTest("needs npm on PATH and root (scripts/setup asks apt-get only as root)")
        missing_kit = os.path.join(self.scratch, "no-kit")
        # npm (and node, which it runs) left out: Debian's npm is asked for, and nothing else.
        link_programs(self.bin, leave_out={"npm", "node", "nodejs"})
        self.assertEqual(self.installed(self.setup("test", missing_kit)), {"npm"})
        # With npm of the machine's own, apt-get is not called.
        os.remove(self.log)
        os.symlink(shutil.which("npm", path=os.environ["PATH"]), os.path.join(self.bin, "npm"))
        self.assertEqual(self.setup("test", missing_kit), [])

    def test_the_run_part_leaves_out_the_tests(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/setup asks apt-get only as root")
        # Nothing is installed, no npm, and a kit whose setup writes down that it ran.
        self.stub("dpkg-query", "exit 1")
        kit = os.path.join(self.scratch, "kit")
        os.makedirs(kit)
        ran = os.path.join(self.scratch, "kit-ran")
        with open(os.path.join(kit, "setup"), "w") as f:
            f.write("#!/bin/sh\ntouch %s\n" % ran)
        os.chmod(os.path.join(kit, "setup"), 0o755)
        link_programs(self.bin, leave_out={"npm", "dpkg-query"})
        run_part = self.installed(self.setup("run", kit))
        self.assertIn("libcurl4-openssl-dev", run_part)
        self.assertIn("libwebkit2gtk-4.1-dev", run_part)
        self.assertEqual(run_part & TEST_ONLY, set())
        self.assertFalse(os.path.exists(ran), "the run part ran the Open WebUI kit's setup")
        # The test part asks for all of it, npm too, and sets the kit up.
        os.remove(self.log)
        test_part = self.installed(self.setup("test", kit))
        self.assertEqual(test_part & run_part, run_part)
        self.assertEqual(test_part & TEST_ONLY, TEST_ONLY)
        self.assertTrue(os.path.exists(ran), "the test part did not run the Open WebUI kit's setup")


if __name__ == "__main__":
    unittest.main()
