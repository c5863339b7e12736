# Sourced by the fuzz scripts: their arguments, the libFuzzer build of one target and its run.
# Usage inside a script: fuzz_setup "$@"; fuzz_build TARGET; ...; fuzz_run TARGET CORPUS DICT
# [flags]. fuzz_setup sets here, seconds, extra (flags).
fuzz_setup() {
  here=$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)
  seconds=${1:-600}
  shift || true
  extra=("$@")
}

# Needs Debian's clang. The tree build-fuzz is shared by every fuzz target.
fuzz_build() {
  CC=clang CXX=clang++ TQ_JOBS=${TQ_JOBS:-3} "$here/scripts/build.sh" build-fuzz \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_SANITIZE=address -DTQ_FUZZ=ON -DTQ_NATIVE=OFF -DTQ_BUILD_BENCH=OFF \
    -- "$1"
  mkdir -p "$here/build-fuzz/crashes"
}

# Runs a target over its corpus folder for $seconds with a dictionary, in a private home and
# temporary folder (restores, settings and read files are written there). Inputs of up to 4 MiB
# and no single allocation past the 600 MB a reader may take, so that a reader that turns
# quadratic or allocates many times its input shows; the flags given after the dictionary (the
# time-out per input and the process's memory limit at least) follow these and may override
# them, and the script's own extra flags come last.
fuzz_run() {
  local target=$1 corpus=$2 dict=$3
  shift 3
  fuzz_home=$(mktemp -d)
  trap 'rm -rf "$fuzz_home"' EXIT
  mkdir -p "$fuzz_home/tmp"
  HOME="$fuzz_home" XDG_CONFIG_HOME="$fuzz_home/.config" TMPDIR="$fuzz_home/tmp" \
    "$here/build-fuzz/tests/$target" "$corpus" -dict="$dict" \
    -max_total_time="$seconds" -max_len=4194304 -malloc_limit_mb=600 "$@" \
    -artifact_prefix="$here/build-fuzz/crashes/" -print_final_stats=1 "${extra[@]}"
}

# Seeds of the shapes that cost an XML reader time or memory (deep, wide, many names, long
# text and values, overlong UTF-8), each just past or at a cap and below libFuzzer's -max_len
# of 4 MiB, written into the corpus folder given.
fuzz_xml_shapes() {
  local dir=$1
  repeat() { LC_ALL=C awk -v n="$1" -v t="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%s", t }'; }
  { repeat 100000 '<a>'; } > "$dir/shape-deep"
  { printf '<r>'; repeat 100000 '<a/>'; printf '</r>'; } > "$dir/shape-elements"
  { printf '<r>'; LC_ALL=C awk 'BEGIN { for (i = 200000; i > 0; i--) printf "<n%d/>", i }'; printf '</r>'; } > "$dir/shape-names"
  { printf '<r>'; repeat 2000 "<e$(LC_ALL=C awk 'BEGIN { for (i = 0; i < 256; i++) printf " a%d=\"\"", i }')/>"; printf '</r>'; } > "$dir/shape-attributes"
  { printf '<r>'; repeat 1000000 'xxx'; printf '</r>'; } > "$dir/shape-text"
  { printf '<r v="'; repeat 500000 'vvv&amp;'; printf '"/>'; } > "$dir/shape-value"
  { printf '<r>'; repeat 100000 $'\xc0\xbca\xc0\xbe'; printf '</r>'; } > "$dir/shape-overlong"
  { printf '<PROPERTIES>'; LC_ALL=C awk 'BEGIN { for (i = 0; i <= 5000; i++) printf "<VALUE name=\"k%d\" val=\"\"/>", i }'; printf '</PROPERTIES>'; } > "$dir/shape-values"
}
