"""What the end-to-end benchmark scripts need before they start, checked in one place: the fetch
client and the UTF-16 driver library in the build tree, node with the emulator's npm packages, and
pyodbc. Whatever is missing ends the script with one line saying how to make or install it, and a
reader or tool that fails during the run ends it with its own message, not a Python traceback."""

import importlib.util
import os
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
EMULATOR = os.path.join(ROOT, "tools", "ombrel-local")
# The build targets of the programs the scripts run.
TARGETS = ("ombrel_e2e_fetch_client", "ombrel_e2e_concurrent_client", "ombrelodbcw")
# The readers run under Debian's python3, whose pyodbc install-deps installs.
PYTHON = "/usr/bin/python3"


class BenchError(Exception):
    """A failure the user can act on; its text is what the script prints before it stops."""


def build_commands(build_dir):
    """The commands, run from the current folder, that configure `build_dir` as a Release tree with
    the benchmarks and build the programs the scripts run."""
    source = shlex.quote(os.path.relpath(ROOT))
    build = shlex.quote(build_dir)
    return ("cmake -S %s -B %s -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_SANITIZE=OFF -DOMBREL_BUILD_BENCH=ON"
            " && cmake --build %s --target %s" % (source, build, build, " ".join(TARGETS)))


def built_programs(build_dir):
    """(fetch client, UTF-16 driver library) of `build_dir`; BenchError naming the build commands
    when either is missing."""
    build = os.path.abspath(build_dir)
    client = os.path.join(build, "bench", "e2e", "ombrel_e2e_fetch_client")
    library = os.path.join(build, "driver", "libombrelodbcw.so")
    missing = [os.path.relpath(p) for p in (client, library) if not os.path.isfile(p)]
    if missing:
        raise BenchError("%s not built; make %s with: %s" % (
            " and ".join(missing), "them" if len(missing) > 1 else "it", build_commands(build_dir)))
    return client, library


def check_tools(pyodbc, emulator=EMULATOR):
    """node and the npm packages of the emulator in `emulator`, and pyodbc when a reader or the
    script itself needs it."""
    if shutil.which("node") is None:
        raise BenchError("node is not on PATH; scripts/install-deps.sh installs it")
    if not os.path.isdir(os.path.join(emulator, "node_modules", "@duckdb")):
        raise BenchError("the emulator's npm packages are missing; scripts/install-deps.sh installs them "
                         "(npm ci in tools/ombrel-local)")
    if pyodbc and not imports_pyodbc():
        raise BenchError("pyodbc is missing for %s; scripts/install-deps.sh installs it (python3-pyodbc)" % PYTHON)


def imports_pyodbc():
    try:
        return subprocess.run([PYTHON, "-c", "import pyodbc"], capture_output=True).returncode == 0
    except OSError:
        return False


def load_emulator_module(folder, name="ombrel_local"):
    """The ombrel_local module of the emulator in `folder` (a tree's tools/ombrel-local), loaded under
    `name`, so that each tree's emulator is started as that tree's own tests start it."""
    path = os.path.join(folder, "ombrel_local.py")
    if not os.path.isfile(path):
        raise BenchError("%s is missing: %s holds no emulator" % (path, folder))
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(main):
    """Runs a script's main(): a BenchError is printed after the script's name and ends it with 1,
    an interrupt with 130."""
    name = os.path.basename(sys.argv[0])
    try:
        return main()
    except BenchError as e:
        print("%s: %s" % (name, e), file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt:
        print("%s: interrupted" % name, file=sys.stderr, flush=True)
        return 130
