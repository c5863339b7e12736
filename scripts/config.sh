# The one configuration of the release tree, shared by scripts/run.sh and scripts/test.sh so
# that neither rebuilds what the other built. Sourced, not run.
TQ_RELEASE_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DTQ_WERROR=ON)
# The instruction sets of the sanitizer trees, so that every vector path runs its tests in some
# tree: the release tree builds for the building machine (AVX-512 on ours), the AddressSanitizer
# tree our code for x86-64-v3 (AVX2 and FMA) and JUCE's library as the release tree does (the
# compiler cache then gives it without compiling), the ThreadSanitizer tree everything for plain
# x86-64 (it compiles JUCE instrumented anyway).
TQ_ADDRESS_OPTIONS=(-DTQ_ARCH=x86-64-v3 -DTQ_JUCE_ARCH=native)
TQ_THREAD_OPTIONS=(-DTQ_ARCH=x86-64)
