#!/usr/bin/env bash
# Compiles each given C++ source by itself, syntax only, with the flags the
# `test` preset gives it: finds a source (or a header it includes) that uses
# what it does not include and compiles only beside a neighbour of its unity
# batch, or on the standard headers of the precompiled header, which is left
# out here. Names each source that fails and exits 1 if any does.
#   tools/compile-alone.sh [FILE...]     no FILE: every C++ source and header
#                                        of the tree but the fuzz harnesses'
# A header is compiled as a source that includes only it.
# Reads build/test's compile database (configured here if it is not) and makes
# its generated headers; a file the database does not name (a benchmark, a
# tool the preset does not build) takes the flags of the nearest one it does.
# ORVEX_JOBS (5) compilers run at once; ORVEX_COMPILE_ALONE_BUILD names
# another configured build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${ORVEX_COMPILE_ALONE_BUILD:-build/test}
jobs=${ORVEX_JOBS:-5}
if [ ! -f "$build/compile_commands.json" ]; then
  [ "$build" = build/test ] || { echo "compile-alone: $build is not configured" >&2; exit 2; }
  cmake --preset test >/dev/null
fi
# Generated headers (the shader language's token header) must exist; the
# sources they come from are cheap to make.
mapfile -t generated < <(ninja -C "$build" -t targets all | sed -n 's/^\(generated\/[^:]*\.h\): .*/\1/p')
[ ${#generated[@]} -eq 0 ] || ninja -C "$build" "${generated[@]}" >/dev/null
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.cxx' '*.h' '*.hpp' ':!fuzz/')
else
  files=("$@")
fi
exec python3 - "$root" "$build" "$jobs" "${files[@]}" <<'EOF'
import json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

root, build, jobs, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
build = os.path.join(root, build)
entries = json.load(open(os.path.join(build, "compile_commands.json")))

def arguments(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = True
            continue
        if a == "-include" and i + 1 < len(args) and "pch" in args[i + 1]:
            skip = True
            continue
        if a == "-Winvalid-pch" or a == entry["file"]:
            continue
        out.append(a)
    return out

# A batch made in the build folder (a unity batch, a fuzz replay batch)
# includes its sources by their path below the checkout: each takes its flags.
flags = {}
include = re.compile(r'^\s*#\s*include\s+"([^"]+\.(?:cpp|cc|cxx))"', re.M)
for entry in entries:
    path = os.path.normpath(os.path.join(entry.get("directory", build), entry["file"]))
    if "pch" in path:
        continue
    args = arguments(entry)
    if path.startswith(build + os.sep):
        try:
            text = open(path, errors="replace").read()
        except OSError:
            continue
        for rel in include.findall(text):
            flags.setdefault(os.path.join(root, rel), args)
    flags[path] = args

# The nearest named file's flags, test code's for code that only tests run,
# with every include directory the database names (the generated headers',
# the system libraries' such a file may call).
include_dirs = []
for args in flags.values():
    for i, a in enumerate(args):
        pair = None
        if a == "-isystem" and i + 1 < len(args):
            pair = ("-isystem", args[i + 1])
        elif a.startswith("-I"):
            pair = ("-I", a[2:])
        if pair is not None and pair not in include_dirs:
            include_dirs.append(pair)

def nearest(path):
    rel = os.path.relpath(path, root)
    if rel.startswith("bench" + os.sep):
        rel = "tests" + rel[len("bench"):]
    parts = rel.split(os.sep)[:-1]
    while True:
        prefix = os.path.join(root, *parts) + os.sep
        for known, args in flags.items():
            if known.startswith(prefix) and not known.startswith(build + os.sep):
                extra = []
                for kind, d in include_dirs:
                    if d not in args and "-I" + d not in args:
                        extra += [kind, d]
                return args + extra
        if not parts:
            return None
        parts.pop()

def check(name):
    path = os.path.normpath(os.path.join(root, name))
    args = flags.get(path) or nearest(path)
    if args is None:
        return name, "no compile command to borrow flags from"
    # -fsyntax-only stops before code generation: optimisation and sanitizer
    # flags only define what they define in the real build.
    if path.endswith((".h", ".hpp")):
        cmd = args + ["-fsyntax-only", "-x", "c++", "-"]
        stdin = '#include "%s"\n' % os.path.relpath(path, root)
    else:
        cmd = args + ["-fsyntax-only", path]
        stdin = ""
    run = subprocess.run(cmd, cwd=root, input=stdin, capture_output=True, text=True)
    return name, (run.stdout + run.stderr) if run.returncode != 0 else None

failed = []
with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for name, error in pool.map(check, files):
        if error is not None:
            failed.append(name)
            lines = error.rstrip("\n").split("\n")
            print("== compile-alone: %s fails:" % name)
            print("\n".join(lines[:40] + (["... (%d lines more)" % (len(lines) - 40)] if len(lines) > 40 else [])))
            sys.stdout.flush()
if failed:
    print("== compile-alone: %d of %d sources do not compile alone:" % (len(failed), len(files)))
    for name in failed:
        print("  " + name)
    sys.exit(1)
print("== compile-alone: %d sources compile alone" % len(files))
EOF
