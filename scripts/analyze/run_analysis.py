#!/usr/bin/env python3
"""Path-sensitive static analysis of the runtime's C libraries, the TLS library and the driver.

The C files are read by gcc's analyser, the C++ files by clang's; both see the runtime's allocator as
malloc, calloc and free through allocator_model.h, force-included here only. Every report is written to
the report file; a report that known_reports.txt explains (with the reason it is not a fault) is listed
as explained, any other one as new, and the run fails when there is a new one.

    scripts/analyze/run_analysis.py BUILD_DIR [--jobs N] [--report FILE] [--with-kryptal] [--no-driver]

BUILD_DIR holds compile_commands.json (a tree configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON; configuring
is enough, nothing is built).
"""

import argparse
import concurrent.futures
import json
import os
import plistlib
import re
import shlex
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "scripts", "analyze")
MODEL = os.path.join(HERE, "allocator_model.h")
KNOWN = os.path.join(HERE, "known_reports.txt")

RUNTIME = "crt/nvx-crt-cpp/crt/"
KRYPTAL = "crt/nvx-crt-cpp/crt/kryptal/"

GCC = os.environ.get("ANALYZE_GCC", "gcc-12")
CLANGXX = os.environ.get("ANALYZE_CLANGXX", "clang++-14")

GCC_FLAGS = [
    "-fanalyzer",
    "-fdiagnostics-plain-output",
    "-fdiagnostics-path-format=none",
    "-fno-diagnostics-show-caret",
    "-Wanalyzer-too-complex" if os.environ.get("ANALYZE_SHOW_COMPLEX") else "-Wno-analyzer-too-complex",
]

# The reports come from clang's plist file, which names the function each one is in (its text output does
# not); the multi-file form keeps the reports whose path crosses into a header.
CLANG_FLAGS = [
    "--analyze",
    "-Xanalyzer", "-analyzer-output=plist-multi-file",
    "-Xanalyzer", "-analyzer-config", "-Xanalyzer", "unix.DynamicMemoryModeling:Optimistic=true",
    "-Xanalyzer", "-analyzer-disable-checker", "-Xanalyzer", "deadcode.DeadStores",
]

# path:line:col: warning: message [checker]
REPORT = re.compile(r"^(?P<path>[^:\s]+):(?P<line>\d+):(?P<col>\d+): warning: (?P<msg>.*?) \[(?P<checker>[^\]]+)\]$")
FUNCTION = re.compile(r"^(?P<path>[^:\s]+): In (?:static |member )?function [‘'](?P<fn>[^’']+)[’']:")


def rel(path):
    path = os.path.normpath(path)
    return os.path.relpath(path, ROOT) if path.startswith(ROOT) else path


def select(entries, with_kryptal, with_driver):
    jobs = []
    for entry in entries:
        path = rel(entry["file"])
        kind = None
        if path.endswith(".c") and (path.startswith(RUNTIME) or path.startswith("platform/")):
            if path.startswith(KRYPTAL) and not with_kryptal:
                continue
            kind = "gcc"
        elif path.endswith((".cc", ".cpp")) and (
                (with_driver and path.startswith("lib/")) or path.startswith("platform/")):
            kind = "clang"
        if kind:
            jobs.append((kind, path, entry))
    return jobs


def command(kind, entry, plist=None):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        # No optimiser, sanitizer or debug information: the analysers read the code as written, and the
        # object gcc still emits is thrown away.
        if arg in ("-c", "-g", entry["file"]) or arg.startswith(("-fsanitize", "-O", "-g")):
            continue
        out.append(arg)
    if kind == "gcc":
        return [GCC] + out + GCC_FLAGS + ["-include", MODEL, "-c", "-o", os.devnull, entry["file"]]
    return [CLANGXX] + out + CLANG_FLAGS + ["-include", MODEL, "-o", plist, entry["file"]]


def clang_reports(path, directory, plist):
    """The reports of clang's plist file, each with the function it is in."""
    try:
        with open(plist, "rb") as f:
            data = plistlib.load(f)
    except (OSError, ValueError, plistlib.InvalidFileException):
        return []
    files = data.get("files", [])
    reports = []
    for d in data.get("diagnostics", []):
        where = d.get("location", {})
        index = where.get("file", 0)
        name = files[index] if 0 <= index < len(files) else path
        reports.append({
            "unit": path,
            "file": rel(os.path.join(directory, name)),
            "line": int(where.get("line", 0)),
            "function": d.get("issue_context", ""),
            "checker": d.get("check_name", ""),
            "message": d.get("description", ""),
        })
    return reports


def analyse(job):
    kind, path, entry = job
    directory = entry.get("directory", ROOT)
    start = time.monotonic()
    reports = []
    if kind == "clang":
        fd, plist = tempfile.mkstemp(prefix="analyze-", suffix=".plist")
        os.close(fd)
        try:
            proc = subprocess.run(command(kind, entry, plist), cwd=directory, capture_output=True, text=True)
            reports = clang_reports(path, directory, plist)
        finally:
            os.unlink(plist)
    else:
        proc = subprocess.run(command(kind, entry), cwd=directory, capture_output=True, text=True)
        function = ""
        for line in proc.stderr.splitlines():
            m = FUNCTION.match(line)
            if m:
                function = m.group("fn")
                continue
            m = REPORT.match(line)
            # Only the analyser's findings: the build's own warnings are the build's business.
            if m and m.group("checker").startswith("-Wanalyzer"):
                reports.append({
                    "unit": path,
                    "file": rel(os.path.join(directory, m.group("path"))),
                    "line": int(m.group("line")),
                    "function": function,
                    "checker": m.group("checker").lstrip("-W"),
                    "message": m.group("msg"),
                })
    failed = proc.returncode != 0 and not reports
    return path, kind, reports, time.monotonic() - start, (proc.stderr[-2000:] if failed else "")


def load_known():
    """Lines of `file | checker | message text it contains | why it is not a fault`."""
    known = []
    if not os.path.exists(KNOWN):
        return known
    with open(KNOWN, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 4 or not all(parts):
                sys.exit(f"{KNOWN}:{number}: expected `file | checker | message | reason`")
            known.append({"file": parts[0], "checker": parts[1], "message": parts[2], "reason": parts[3],
                          "line": number, "used": 0})
    return known


def schedule(jobs, times_path):
    """Longest first, so that no slow file starts last and leaves the other workers idle: by the times the
    last run measured, else by the file's size."""
    try:
        with open(times_path, encoding="utf-8") as f:
            times = json.load(f)
    except (OSError, ValueError):
        times = {}

    def cost(job):
        kind, path, _ = job
        key = kind + ":" + path
        if key in times:
            return (1, times[key])
        try:
            return (0, os.path.getsize(os.path.join(ROOT, path)))
        except OSError:
            return (0, 0)

    # Files the last run did not time (new ones) go first: their cost is unknown.
    return sorted(jobs, key=lambda j: (cost(j)[0], -cost(j)[1], j[1]))


def explain(report, known):
    for k in known:
        if k["file"] == report["file"] and k["checker"] == report["checker"] and k["message"] in (
                report["function"] + ": " + report["message"]):
            k["used"] += 1
            return k
    return None


def line_of(r):
    where = "" if r["unit"] == r["file"] else f" (in {r['unit']})"
    return f"{r['file']}:{r['line']}: [{r['checker']}] {r['function']}: {r['message']}{where}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--report", default=None)
    parser.add_argument("--with-kryptal", action="store_true", help="the crypto library's C files too")
    parser.add_argument("--no-driver", action="store_true", help="the C libraries only")
    args = parser.parse_args()

    db = os.path.join(args.build_dir, "compile_commands.json")
    with open(db, encoding="utf-8") as f:
        entries = json.load(f)
    jobs = select(entries, args.with_kryptal, not args.no_driver)
    report_path = args.report or os.path.join(args.build_dir, "analysis-reports.txt")
    times_path = os.path.join(args.build_dir, "analysis-times.json")

    start = time.monotonic()
    results = []
    # gcc's C files and clang's C++ files share one pool of workers.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for result in pool.map(analyse, schedule(jobs, times_path)):
            results.append(result)
    wall = time.monotonic() - start
    results.sort(key=lambda r: r[0])
    # Merged into the times kept before, so that a run over part of the files keeps the others' times.
    times = {}
    try:
        with open(times_path, encoding="utf-8") as f:
            times = json.load(f)
    except (OSError, ValueError):
        pass
    times.update({kind + ":" + path: round(t, 2) for path, kind, _, t, _ in results})
    try:
        with open(times_path, "w", encoding="utf-8") as f:
            json.dump(times, f, indent=0, sort_keys=True)
    except OSError:
        pass

    known = load_known()
    seen = set()
    new, explained, errors = [], [], []
    for path, kind, reports, _, error in results:
        if error:
            errors.append((path, error))
        for r in reports:
            key = (r["file"], r["line"], r["checker"], r["message"])
            if key in seen:  # a header's report once, however many files include it
                continue
            seen.add(key)
            k = explain(r, known)
            (explained if k else new).append((r, k))

    slowest = sorted(results, key=lambda r: -r[3])[:5]
    lines = [
        f"files analysed: {len(results)} ({sum(1 for r in results if r[1] == 'gcc')} C by {GCC} -fanalyzer, "
        f"{sum(1 for r in results if r[1] == 'clang')} C++ by {CLANGXX} --analyze)",
        f"wall time: {wall:.0f} s on {args.jobs} jobs (the files' own times add up to "
        f"{sum(r[3] for r in results):.0f} s: {sum(r[3] for r in results if r[1] == 'gcc'):.0f} s C, "
        f"{sum(r[3] for r in results if r[1] == 'clang'):.0f} s C++)",
        f"reports: {len(new) + len(explained)} ({len(explained)} explained in known_reports.txt, of which "
        f"{sum(1 for _, k in explained if k['reason'].startswith('open:'))} open faults; {len(new)} new)",
        f"files the analysers could not read: {len(errors)}",
        "slowest: " + ", ".join(f"{p} {t:.0f} s" for p, _, _, t, _ in slowest),
        "",
    ]
    if new:
        lines.append("== new reports ==")
        for r, _ in sorted(new, key=lambda x: (x[0]["file"], x[0]["line"])):
            lines.append(line_of(r))
        lines.append("")
    if errors:
        lines.append("== files the analysers could not read ==")
        for path, error in errors:
            lines.append(f"{path}:\n{error}")
        lines.append("")
    lines.append("== explained reports ==")
    for r, k in sorted(explained, key=lambda x: (x[0]["file"], x[0]["line"])):
        lines.append(line_of(r))
        lines.append(f"    not a fault: {k['reason']}")
    stale = [k for k in known if k["used"] == 0]
    if args.no_driver:  # the driver's and the SDK's reports come only from the driver's files
        stale = [k for k in stale if not k["file"].startswith(("lib/", "src/"))]
    if stale:
        lines.append("")
        lines.append("== known_reports.txt lines no report matched (remove them) ==")
        for k in stale:
            lines.append(f"known_reports.txt:{k['line']}: {k['file']} | {k['checker']} | {k['message']}")
    os.makedirs(os.path.dirname(os.path.abspath(report_path)), exist_ok=True)
    with open(report_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    # The log gets the summary and what fails the run; the explained reports stay in the file.
    print("\n".join(lines[:5]))
    for r, _ in sorted(new, key=lambda x: (x[0]["file"], x[0]["line"])):
        print("new report: " + line_of(r))
    for path, error in errors:
        print(f"could not read {path}:\n{error}")
    if stale:
        print(f"{len(stale)} lines of known_reports.txt matched no report (listed in the report file)")
    print(f"reports written to {report_path}")
    return 1 if new or errors else 0


if __name__ == "__main__":
    sys.exit(main())
