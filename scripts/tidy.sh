#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the core and shell sources, with the
# compile commands of the debug build (configured here when missing). Any finding fails.
#   usage: scripts/tidy.sh [FILE...]     (default: every .cpp under src/ that the build compiles)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

db=build/debug/compile_commands.json
[ -f "$db" ] || cmake --preset debug >/dev/null
# The build's commands load its precompiled headers, made by the compiler and only after a
# build; clang-tidy reads the same headers as text instead.
mkdir -p build/tidy
python3 - "$db" build/tidy/compile_commands.json "$PWD/src/" <<'PY'
import json, shlex, sys
src_db, out_db, src = sys.argv[1:4]
out = []
for e in json.load(open(src_db)):
    if not e["file"].startswith(src):
        continue
    args, kept, i = shlex.split(e["command"]), [], 0
    while i < len(args):
        if args[i] == "-Winvalid-pch":
            i += 1
        elif args[i] == "-Xclang" and args[i + 1:i + 2] == ["-include-pch"]:
            i += 4
        else:
            kept.append(args[i])
            i += 1
    out.append(dict(e, command=shlex.join(kept)))
json.dump(out, open(out_db, "w"), indent=1)
PY

files=()
if [ $# -gt 0 ]; then
  for f in "$@"; do files+=("$(realpath "$f")"); done
else
  mapfile -t files < <(python3 -c 'import json; print("\n".join(sorted(e["file"] for e in json.load(open("build/tidy/compile_commands.json")))))')
fi

status=0
log=build/tidy/tidy.log
run-clang-tidy-19 -p build/tidy -j 2 -quiet -clang-tidy-binary "$(command -v clang-tidy-19)" \
  "${files[@]}" >"$log" 2>&1 || status=1
# The findings with their source lines; not the per-file banners.
grep -vE '^(\[[0-9]+/[0-9]+]|Running clang-tidy|[0-9]+ warnings?( and [0-9]+ errors?)? generated|Suppressed [0-9]+|Use -header-filter|clang-tidy-19 |Error while processing)' \
  "$log" || true
echo "tidy: ${#files[@]} files in $(($(date +%s) - start)) s, $([ $status = 0 ] && echo "no findings" || echo "FINDINGS (log: $log)")"
exit $status
