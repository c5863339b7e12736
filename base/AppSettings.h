#pragma once

#include "base/OutsideText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace tq
{
/** Options of the application settings file that every instance and every part of the
    program shares: "Tonquader.settings" in the folder "Morvelwerk/Tonquader" of the user's
    configuration folder ($XDG_CONFIG_HOME, else ~/.config). That folder is also the
    program's data folder. Any thread. */
juce::PropertiesFile::Options appSettingsOptions();

/** The largest application settings file read, in bytes: it holds flags, names and short
    lists of folders. */
inline constexpr juce::int64 kAppSettingsCap = 16 * 1024 * 1024;
/** The largest settings file of the standalone wrapper read and written: the largest file the
    bounded reader reads at all. It keeps the processor's state in JUCE's memory-block text (a
    third longer than the state) beside a few short values, so a state of up to about 190 MiB
    fits; a longer one is left out of the file rather than making the file unreadable. */
inline constexpr juce::int64 kWrapperSettingsCap = outside::kDocumentCap;

/** Most values of one settings file: the program's files hold a few dozen keys, and JUCE's
    value list finds a key by walking all of them, so reading n values takes time in n². A file
    with more is refused. */
inline constexpr int kMaxSettingsValues = 4096;

/** The longest value handed to JUCE's parser as a document (`isSafeXmlValue`), in bytes:
    JUCE's parser appends each reference in a value to a string that it measures first, so its
    time grows with the square of the value's length. A device setup takes a few hundred
    bytes. */
inline constexpr int kMaxDocumentValue = 64 * 1024;

/** True when a settings value may be handed to JUCE's parser (`getXmlValue`): the bounded reader
    reads it and it is at most `kMaxDocumentValue` bytes long. A `SettingsFile` gives every value
    back as it was written, whatever JUCE's parser would make of it, so whoever reads a value as
    a document (JUCE's standalone holder its "audioSetup") checks it with this first. Any
    thread. */
bool isSafeXmlValue(const juce::String& value);

/** A settings file in the format of juce::PropertiesFile (root "PROPERTIES", a "VALUE" per key
    with its "name" and either a "val" attribute or one element as the value), standing where a
    juce::PropertiesFile would. JUCE's class parses the file with JUCE's parser; this one reads
    it once with the bounded reader and takes every value from that tree as JUCE's class does:
    an element value as the text JUCE writes from the tree, a "val" text as it stands (also one
    that starts with '<' and is no document, such as "<3 Riffs": JUCE's writer stores those as
    text, and `getXmlValue` hands them to JUCE's parser, see `isSafeXmlValue`).
    It writes JUCE's bytes in the same format, a value that is a document as an element, through
    `replaceFileChecked`, so a failed write keeps the old file; a file that would be longer than
    its cap is written without its longest values. Every value written reads back as it was.
    Saving as JUCE's class does: after `millisecondsBeforeSaving`, on `saveIfNeeded` and when
    deleted. Values from any thread; the timed save on the message thread. */
class SettingsFile final : public juce::PropertySet, private juce::Timer
{
public:
    /** Reads the file of `options` if it exists: one that is refused (longer than `cap`, not
        strict UTF-8, a DOCTYPE, nested too deep, not XML, more than `kMaxSettingsValues`
        values) is set aside as `checkSettingsFile` does and the values start empty; one that
        cannot be set aside, or kept changing while it was read, is neither read nor written
        (`getFile` is then empty). `cap` (at most `outside::kDocumentCap`) bounds the file read
        and the file written. */
    SettingsFile(const juce::PropertiesFile::Options& options, juce::int64 cap);
    ~SettingsFile() override;

    /** The file read and written; empty when a refused file could not be set aside. */
    const juce::File& getFile() const noexcept { return file; }

    /** Writes the values if any changed since the last write; true when nothing is left to
        write. */
    bool saveIfNeeded();
    /** Writes the values now; false when they could not be written (the old file then stays
        as it was), when the reader would refuse the file they make (more than
        `kMaxSettingsValues` values, or values nested or named past the reader's caps once they
        stand in the file: nothing is written then either), or when values had to be left out
        to keep the file within its cap. */
    bool save();
    bool needsToBeSaved() const;

private:
    void propertyChanged() override;
    void timerCallback() override;
    void load(const juce::XmlElement& root);

    juce::PropertiesFile::Options options;
    juce::File file;
    juce::int64 cap;
    bool needsWriting = false;
};

/** Reads a settings file through the bounded XML reader. A file that is refused (longer than
    `cap`, not strict UTF-8, a DOCTYPE, nested too deep, not XML, too many values) is renamed
    aside with the suffix ".refused" under a free name, never deleted, so the program goes on
    with defaults; `takeSettingsNotice` then says so. A file that another instance replaced
    while it was read is read again, never set aside for that. False only when a refused file
    could not be renamed or the file kept changing: it must not be read then. Any thread. */
bool checkSettingsFile(const juce::File& file, juce::int64 cap);

/** The status text for the settings files set aside since the last call (the application
    settings file is checked first), or empty. Any thread. */
juce::String takeSettingsNotice();

/** A new, short-lived settings object read from disk; the caller owns it and deletes it
    after one read or one write, so values that another instance stored are seen at once.
    A missing or unreadable file reads as empty; a refused one is set aside first
    (`checkSettingsFile`). Any thread; saving on the message thread. */
std::unique_ptr<SettingsFile> openAppSettings();
} // namespace tq
