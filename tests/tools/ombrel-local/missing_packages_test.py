#!/usr/bin/env python3
"""A checkout whose npm step was skipped: the emulator and its python launcher say which package is
missing and that scripts/install-deps.sh installs it, instead of a module trace."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
EMULATOR = os.path.join(SOURCE, "tools", "ombrel-local")
sys.path.insert(0, EMULATOR)
import ombrel_local  # noqa: E402


class MissingPackagesTest(unittest.TestCase):
    def setUp(self):
        # The emulator's own files without node_modules, where no parent folder holds one either.
        self.work = tempfile.mkdtemp(prefix="ombrel-local-nodeps-")
        self.copy = os.path.join(self.work, "ombrel-local")
        os.mkdir(self.copy)
        shutil.copy(os.path.join(EMULATOR, "main.js"), self.copy)
        shutil.copytree(os.path.join(EMULATOR, "lib"), os.path.join(self.copy, "lib"))

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_emulator_names_the_package_and_the_install_script(self):
        run = subprocess.run(["node", os.path.join(self.copy, "main.js"), "--state-dir", os.path.join(self.work, "s")],
                             capture_output=True, text=True, timeout=60, env=dict(os.environ, NODE_PATH=""))
        self.assertEqual(run.returncode, 1)
        self.assertIn("@duckdb/node-api is not installed", run.stdout)
        self.assertIn("scripts/install-deps.sh", run.stderr)

    def test_launcher_raises_the_emulators_reason(self):
        saved = ombrel_local.HERE
        ombrel_local.HERE = self.copy
        try:
            with self.assertRaisesRegex(RuntimeError, "not installed.*scripts/install-deps.sh"):
                ombrel_local.Emulator(self.work)
        finally:
            ombrel_local.HERE = saved


if __name__ == "__main__":
    unittest.main()
