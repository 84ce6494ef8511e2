"""The build configures where no Debian package can be named for a library it loads by name: on a
machine without dpkg, and with a libcurl of one's own. The package is then left out of the load
failure's message, whose text the unit tests check (BaseSharedLibrary); here, that the configure
succeeds and hands the program no package name, and that it still names the packages it can."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from scratch_path import link_programs

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CMAKE = os.environ.get("CMAKE", "cmake")


def configure(build, env, *args):
    """Configures the program alone (no tests) in `build`; returns the packages each loaded
    library's source is compiled with, by its definition's name."""
    run = subprocess.run(
        [CMAKE, "-S", SOURCE, "-B", build, "-G", "Ninja", "-DVELMORA_TESTS=OFF",
         "-DCMAKE_BUILD_TYPE=Release", *args],
        env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError("the configure failed:\n" + run.stdout + run.stderr)
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    packages = {}
    for c in commands:
        for word in c["command"].split():
            if word.startswith("-DVELMORA_") and "_PACKAGE=" in word:
                name, value = word[2:].split("=", 1)
                packages[name] = value.replace('\\"', '"').strip('"')
    return packages, run.stdout


class ConfigureWithoutPackages(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velmora-configure-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def test_without_dpkg_no_package_is_named(self):
        bin_dir = link_programs(os.path.join(self.scratch, "bin"), leave_out={"dpkg-query"})
        env = dict(os.environ, PATH=bin_dir)
        packages, _ = configure(os.path.join(self.scratch, "build"), env)
        names = ["VELMORA_CURL_PACKAGE", "VELMORA_TLS_PACKAGE", "VELMORA_ZIP_READER_PACKAGE",
                 "VELMORA_HIGHLIGHTER_PACKAGE", "VELMORA_QT_CORE_PACKAGE"]
        self.assertEqual({n: packages.get(n) for n in names}, {n: "" for n in names})

    def test_a_libcurl_of_ones_own_is_named_by_its_file_alone(self):
        # A prefix holding a copy of this machine's libcurl, found before the system's.
        system = subprocess.run(["pkg-config", "--variable=libdir", "libcurl"],
                                capture_output=True, text=True, check=True).stdout.strip()
        includes = subprocess.run(["pkg-config", "--variable=includedir", "libcurl"],
                                  capture_output=True, text=True, check=True).stdout.strip()
        prefix = os.path.join(self.scratch, "prefix")
        os.makedirs(os.path.join(prefix, "lib"))
        os.makedirs(os.path.join(prefix, "include"))
        shutil.copy(os.path.realpath(os.path.join(system, "libcurl.so")),
                    os.path.join(prefix, "lib", "libcurl.so.4"))
        os.symlink("libcurl.so.4", os.path.join(prefix, "lib", "libcurl.so"))
        header_dir = next(d for d in (includes, os.path.join(includes, "x86_64-linux-gnu"))
                          if os.path.isfile(os.path.join(d, "curl", "curl.h")))
        os.symlink(os.path.join(header_dir, "curl"), os.path.join(prefix, "include", "curl"))

        packages, out = configure(os.path.join(self.scratch, "build"), dict(os.environ),
                                  "-DCMAKE_PREFIX_PATH=" + prefix)
        self.assertIn(os.path.join(prefix, "lib"), out, "the configure did not take the copy")
        self.assertEqual(packages.get("VELMORA_CURL_PACKAGE"), "")
        # The libraries that a package does hold keep its name.
        self.assertEqual(packages.get("VELMORA_TLS_PACKAGE"), "libssl3")
        self.assertEqual(packages.get("VELMORA_ZIP_READER_PACKAGE"), "libarchive13")


if __name__ == "__main__":
    unittest.main()
