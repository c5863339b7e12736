# JUCE's modules compile once, into one static library that every other target links,
# so editing a test or an engine file never recompiles JUCE.
# Debian's JUCE 7.0.5 ships without its bundled FLAC/Vorbis sources: link the system ones.
pkg_check_modules(TQ_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
# Its graphics module uses the system PNG and JPEG libraries too; anything that links the
# plug-in hosting classes pulls them in.
pkg_check_modules(TQ_IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)

add_library(tq_juce STATIC)
set_target_properties(tq_juce PROPERTIES UNITY_BUILD OFF)
target_link_libraries(tq_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    PkgConfig::TQ_CODECS
    PkgConfig::TQ_IMAGE_CODECS
    # The plain-socket network backend speaks no https; curl does.
    juce::pkgconfig_JUCE_CURL_LINUX_DEPS)
target_compile_definitions(tq_juce PRIVATE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_LOG_ASSERTIONS=1
  JUCE_DISPLAY_SPLASH_SCREEN=0)
target_compile_options(tq_juce PRIVATE -w)
if(TQ_JUCE_MARCH)
  target_compile_options(tq_juce PRIVATE -march=${TQ_JUCE_MARCH})
endif()
# Export what the modules need of their users: definitions, and include paths as SYSTEM.
target_compile_definitions(tq_juce INTERFACE $<TARGET_PROPERTY:tq_juce,COMPILE_DEFINITIONS>)
target_include_directories(tq_juce SYSTEM INTERFACE $<TARGET_PROPERTY:tq_juce,INCLUDE_DIRECTORIES>)
# JACK names the program's ports after this client name; JUCE's default is "JUCEJack". Only
# the devices module needs it, so nothing else recompiles for it.
set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp
  TARGET_DIRECTORY tq_juce
  PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"NAM Tonquader\"")

# ThreadSanitizer must see every atomic operation and lock, including those inside JUCE's
# library (its SpinLock, thread pool and message queue), or it reports races that are not
# there; so the thread-sanitizer tree compiles JUCE instrumented too. AddressSanitizer needs no
# such copy: it replaces malloc for the whole process and checks our own accesses.
if(TQ_SANITIZE STREQUAL "thread")
  target_compile_options(tq_juce PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
endif()
