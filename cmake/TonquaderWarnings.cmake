# Warnings for our own targets. Third-party headers (JUCE, Eigen, nlohmann-json)
# come in as SYSTEM so their warnings never fail our build.
add_library(tq_warnings INTERFACE)
target_compile_options(tq_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(TQ_WERROR)
  target_compile_options(tq_warnings INTERFACE -Werror)
endif()

# Adds every source of a folder to a target; new files are picked up at build time.
function(tq_glob_sources out)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${_files} PARENT_SCOPE)
endfunction()
