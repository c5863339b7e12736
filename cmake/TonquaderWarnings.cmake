# Warnings for our own targets. Third-party headers (JUCE, Eigen, nlohmann-json)
# come in as SYSTEM so their warnings never fail our build.
add_library(tq_warnings INTERFACE)
target_compile_options(tq_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
# In a unity batch every source but the generated one counts as a header to GCC, which then
# warns about each test fixture in an anonymous namespace that a test class derives from.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tq_warnings INTERFACE -Wno-subobject-linkage)
endif()
if(TQ_WERROR)
  target_compile_options(tq_warnings INTERFACE -Werror)
endif()
# Every target of ours links tq_warnings, so it carries our instruction set as well.
if(TQ_OWN_MARCH)
  target_compile_options(tq_warnings INTERFACE -march=${TQ_OWN_MARCH})
endif()

# Sanitizers instrument our own code: every target of ours links tq_warnings. Under
# AddressSanitizer JUCE's library is compiled exactly as in the release tree (its instruction
# set too: TQ_JUCE_ARCH, scripts/config.sh), so the compiler cache gives it to that tree without
# compiling JUCE again: ASan replaces malloc process-wide and checks our accesses; what goes
# unchecked is JUCE's own code. ThreadSanitizer needs JUCE
# instrumented as well (cmake/TonquaderJuce.cmake).
# Our code compiles at -O1 with line tables there: instrumenting Eigen's templates at -O3 with
# full debug information takes more than twice as long and finds nothing more.
if(TQ_SANITIZE STREQUAL "address")
  target_compile_options(tq_warnings INTERFACE -O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tq_warnings INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(tq_warnings INTERFACE TQ_SANITIZER_BUILD=1)
elseif(TQ_SANITIZE STREQUAL "thread")
  target_compile_options(tq_warnings INTERFACE -O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tq_warnings INTERFACE -fsanitize=thread)
  target_compile_definitions(tq_warnings INTERFACE TQ_SANITIZER_BUILD=1)
elseif(NOT TQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TQ_SANITIZE must be empty, address or thread")
endif()

# Adds every source of a folder to a target; new files are picked up at build time.
function(tq_glob_sources out)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${_files} PARENT_SCOPE)
endfunction()
