# The one configuration of the release tree, shared by scripts/run.sh and scripts/test.sh so
# that neither rebuilds what the other built. Sourced, not run.
TQ_RELEASE_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DTQ_WERROR=ON)
