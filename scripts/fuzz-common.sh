# Sourced by the fuzz scripts: their arguments and the libFuzzer build of one target.
# Usage inside a script: fuzz_setup "$@"; fuzz_build TARGET. Sets here, seconds, extra (flags).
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
