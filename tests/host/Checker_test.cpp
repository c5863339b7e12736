/*
 * Runs the plug-in checker as a program of its own and judges it by two things: its exit code and
 * the XML file it leaves behind. Most tests put their input in a temporary home, start the program
 * with a format, an identifier and a result path, and then read the result back. The two signals
 * are independent, since a plug-in may end the program after its result was written. Tests that
 * need real probe plug-ins skip themselves where there are none.
 */
#include "HostTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace
{
// Ties one temporary home to the checker runs of a test: results are written into its folder and
// go away with it.
struct CheckerRig
{
    juce::String path(const char* name) const { return home.folder.getChildFile(name).getFullPathName(); }
    // Takes the arguments by value, because the program's own path is put in front of them. The
    // result is the exit code, with 128 standing for an end by a signal.
    int run(juce::StringArray args) const
    {
        args.insert(0, checkerProgram().getFullPathName());
        return runToEnd(args);
    }
    TempHome home;
};

/** A check's result: none at all when `types` is negative, else that many types, the first of
    them with this name and file. */
void expectResult(const juce::File& result, int types, const juce::String& name, const juce::String& file)
{
    // A negative count asks for no file at all, which is stricter than an empty result: zero types
    // means a file that parses and has no children.
    if (types < 0)
    {
        EXPECT_FALSE(result.exists());
        return;
    }
    const auto xml = juce::parseXML(result.loadFileAsString());
    // An ASSERT in a helper leaves only the helper; the calling test goes on with its next case.
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->getNumChildElements(), types);
    if (types == 0)
        return;
    const auto* type = xml->getChildElement(0);
    EXPECT_EQ(type->getStringAttribute("name"), name);
    EXPECT_EQ(type->getStringAttribute("file"), file);
}
} // namespace

TEST(Checker, CommandLineFormsAndExitCodes)
{
    CheckerRig rig;
    struct Case
    {
        const char* name;
        juce::StringArray args;
        int code;
        // Null means that no file is looked for in this case; the checks after the loop make sure
        // that nothing else was left behind.
        const char* written; // file that must exist afterwards, or nullptr
    };
    const auto answer = rig.path("answer.txt");
    const auto missingFolder = rig.path("no/such/folder/answer.txt");
    const auto result = rig.path("result.xml");
    // The codes tell the failures apart: 2 for a wrong number of arguments, 3 when the answer
    // cannot be written, 4 for an unknown format. With three arguments the first one is always
    // read as a format, so "--ping" followed by two paths gives 4 and writes no answer.
    const Case cases[] = {
        { "no argument", {}, 2, nullptr },
        { "one --ping", { "--ping" }, 2, nullptr },
        { "two arguments without --ping", { "x", "y" }, 2, nullptr },
        { "ping", { "--ping", answer }, 0, "answer.txt" },
        { "ping into a folder that is missing", { "--ping", missingFolder }, 3, nullptr },
        { "--ping with a third argument is a format name", { "--ping", answer + "2", result }, 4, nullptr },
        { "format names compare with case", { "vst3", rig.home.folder.getFullPathName(), result }, 4, nullptr },
        { "unknown format", { "VST", rig.home.folder.getFullPathName(), result }, 4, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.run(c.args), c.code);
        if (c.written != nullptr)
        {
            EXPECT_TRUE(rig.home.folder.getChildFile(c.written).existsAsFile());
        }
    }
    EXPECT_EQ(juce::File(answer).loadFileAsString(), "ok");
    // Exactly two bytes, so no line end and no byte order mark comes with the "ok".
    EXPECT_EQ(juce::File(answer).getSize(), 2);
    EXPECT_FALSE(juce::File(result).exists());
    // Nothing half-written is left beside the targets.
    EXPECT_EQ(rig.home.folder.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
    // Counted again with hidden files included: a temporary file with a leading dot would escape
    // the count above and show up only here.
    EXPECT_EQ(rig.home.folder.getNumberOfChildFiles(juce::File::findFiles), 1);
}

// Finding nothing is a success: exit code 0 and a complete document with an empty root, so a
// reader can tell it from a check that crashed and left no file.
TEST(Checker, FolderWithoutPluginsGivesAnEmptyResult)
{
    CheckerRig rig;
    const auto result = rig.path("result.xml");
    EXPECT_EQ(rig.run({ "VST3", rig.home.folder.getChildFile(".config").getFullPathName(), result }), 0);
    const auto xml = juce::parseXML(juce::File(result).loadFileAsString());
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PLUGINS"));
    EXPECT_EQ(xml->getNumChildElements(), 0);
    // Pins the first line byte for byte, with its carriage return and line feed, since a parser
    // would accept other forms as well.
    EXPECT_TRUE(juce::File(result).loadFileAsString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
}

// Each probe misbehaves at a different stage, and the code and the result together show how far
// the checker got. ProbeCrashAtExit is the case that needs both: the result with its one type is
// already written when the crash turns the exit code into 128.
TEST(Checker, ExaminesEachProbeAsItBehaves)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    CheckerRig rig;
    struct Case
    {
        const char* bundle;
        // Kept apart from the type count, because a crash does not settle whether a result exists.
        int code; // 128: ended by a signal
        int types;
    };
    // The checker creates, prepares and runs what it found: crashes there end it with no result.
    const Case cases[] = {
        { "ProbeGain", 0, 1 },
        { "ProbeCrash", 128, -1 },
        { "ProbeCrashAtExit", 128, 1 },
        { "ProbeChatty", 0, 1 },
        { "ProbeSlowShell", 0, 1 },
        { "ProbeCrashPrepare", 128, -1 },
        { "ProbeCrashProcess", 128, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bundle);
        // One file per bundle, so the result of one probe cannot be taken for that of the next.
        const auto result = juce::File(rig.path(c.bundle)).withFileExtension(".xml");
        EXPECT_EQ(rig.run({ "VST3", probeBundle(c.bundle).getFullPathName(), result.getFullPathName() }), c.code);
        expectResult(result, c.types, "Probe Effect", probeBundle(c.bundle).getFullPathName());
    }
    for (const char* hanging : { "ProbeHang", "ProbeHangPrepare", "ProbeHangProcess" })
    {
        SCOPED_TRACE(juce::String("a hanging plug-in stalls the checker: ") + hanging);
        // These probes never return, so the run is given a limit of 1500 and must come back with
        // -1. No result may exist, since the plug-in hung before the checker could finish.
        EXPECT_EQ(runToEnd({ checkerProgram().getFullPathName(), "VST3", probeBundle(hanging).getFullPathName(),
                             rig.path("hang.xml") },
                           1500),
                  -1);
        EXPECT_FALSE(juce::File(rig.path("hang.xml")).exists());
    }
}

// Reads the result as a list and not only by name: position, number and spelling of the attributes
// are all fixed, so adding or moving one in the checker has to be matched here.
TEST(Checker, WritesTheAttributesInTheirOrderAndOmitsAnUnchangedDescriptiveName)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    CheckerRig rig;
    // The fifteen attributes in the order they must be written. An LV2 entry adds "bundle" as its
    // sixteenth, which the count below allows for.
    const char* const order[] = { "name",      "format",     "category",     "manufacturer",    "version",
                                  "file",      "uniqueId",   "isInstrument", "fileTime",        "infoUpdateTime",
                                  "numInputs", "numOutputs", "isShell",      "hasARAExtension", "uid" };
    struct Case
    {
        const char* format;
        juce::String id;
        const char* name;
        bool instrument;
    };
    const Case cases[] = {
        { "VST3", probeBundle("ProbeGain").getFullPathName(), "Probe Effect", false },
        // LV2 names its descriptive name after the name: the attribute is left out.
        { "LV2", "http://drobilla.net/plugins/mda/JX10", "MDA JX10", true },
        { "LV2", "http://drobilla.net/plugins/mda/Delay", "MDA Delay", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = rig.path("result.xml");
        // The same result path serves every case, so a second run also has to replace the file of
        // the one before.
        ASSERT_EQ(rig.run({ c.format, c.id, result }), 0);
        const auto xml = juce::parseXML(juce::File(result).loadFileAsString());
        ASSERT_NE(xml, nullptr);
        ASSERT_EQ(xml->getNumChildElements(), 1);
        const auto* type = xml->getChildElement(0);
        // An LV2 plug-in's bundle follows, which JUCE's description does not hold.
        const bool lv2 = juce::String(c.format) == "LV2";
        ASSERT_EQ(type->getNumAttributes(), static_cast<int>(std::size(order)) + (lv2 ? 1 : 0));
        for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
            EXPECT_EQ(type->getAttributeName(i), order[i]);
        if (lv2)
        {
            EXPECT_EQ(type->getAttributeName(type->getNumAttributes() - 1), "bundle");
            // Every LV2 bundle has a manifest.ttl at its top, so finding one proves that the
            // attribute names the bundle's folder and not a file in it or its parent.
            EXPECT_TRUE(juce::File(type->getStringAttribute("bundle")).getChildFile("manifest.ttl").existsAsFile());
        }
        EXPECT_EQ(type->getStringAttribute("name"), c.name);
        EXPECT_EQ(type->getStringAttribute("format"), c.format);
        EXPECT_EQ(type->getBoolAttribute("isInstrument"), c.instrument);
        EXPECT_FALSE(type->hasAttribute("descriptiveName"));
        // Lower-case hexadecimal without leading zeros.
        const auto uid = type->getStringAttribute("uniqueId");
        // For example 0x00AB12 has to appear as "ab12". A single "0" is allowed, as the number
        // zero has no shorter form.
        EXPECT_EQ(uid, uid.toLowerCase());
        EXPECT_FALSE(uid.startsWith("0") && uid.length() > 1);
    }
}

// The fourth argument adds a folder to the search. The same two probes are placed in the home's
// .lv2 folder and in one that is not searched by itself, so each outcome can be seen by both ways.
TEST(Checker, CreatesLv2PluginsFoundInTheHomeFolderOrInAGivenFolder)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    CheckerRig rig;
    // The probes in ~/.lv2, which the format searches, and in a folder it does not search.
    const auto userLv2 = rig.home.folder.getChildFile(".lv2");
    const auto elsewhere = rig.home.folder.getChildFile("elsewhere");
    for (const auto& folder : { userLv2, elsewhere })
        for (const char* bundle : { "ProbeLv2Copy", "ProbeLv2Crash" })
            ASSERT_TRUE(probeLv2Bundle(bundle).copyDirectoryTo(folder.getChildFile(juce::String(bundle) + ".lv2")));
    struct Case
    {
        const char* name;
        juce::String uri;
        juce::String folder; // fourth argument, none when empty
        int code;
        int types; // -1: no result
    };
    // The cases without a folder must come first: the first case with one deletes ~/.lv2, and the
    // earlier ones need the probes there.
    const Case cases[] = {
        { "in ~/.lv2", probeLv2Copy, {}, 0, 1 },
        { "crashes when created", probeLv2Crash, {}, 128, -1 },
        { "in a given folder", probeLv2Copy, elsewhere.getFullPathName(), 0, 1 },
        { "crashes in a given folder", probeLv2Crash, elsewhere.getFullPathName(), 128, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.folder.isNotEmpty())
        {
            // With the copies in ~/.lv2 gone, the plug-in can only be found through the given
            // folder. On the second such case the folder is already missing, which JUCE also
            // reports as success.
            ASSERT_TRUE(userLv2.deleteRecursively());
        }
        // All cases share this name, so the file is deleted before each run; otherwise the crash
        // cases would find the result of the case before them.
        const auto result = juce::File(rig.path("lv2.xml"));
        (void) result.deleteFile();
        juce::StringArray args { "LV2", c.uri, result.getFullPathName() };
        if (c.folder.isNotEmpty())
            args.add(c.folder);
        EXPECT_EQ(rig.run(args), c.code);
        expectResult(result, c.types, "Probe LV2 Copy", c.uri);
    }
    {
        // Relies on the loop above having removed ~/.lv2. The probes still lie in the other
        // folder, but nobody names it, so the check ends well with zero types.
        SCOPED_TRACE("outside the searched folders and without the folder: nothing found");
        const auto result = juce::File(rig.path("none.xml"));
        EXPECT_EQ(rig.run({ "LV2", probeLv2Copy, result.getFullPathName() }), 0);
        expectResult(result, 0, {}, {});
    }
}

// Names have to come through as UTF-8, whether they hold characters beyond ASCII or not, and
// without a descriptive name that merely repeats them in another encoding.
TEST(Checker, WritesLv2NamesAndMakersBeyondAsciiAsTheyAre)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    CheckerRig rig;
    const auto elsewhere = rig.home.folder.getChildFile("elsewhere");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Utf8").copyDirectoryTo(elsewhere.getChildFile("ProbeLv2Utf8.lv2")));
    struct Case
    {
        const char* name;
        juce::String uri;
        juce::String folder; // fourth argument, none when empty
        const char* pluginName;
        const char* maker;
    };
    // The expected texts are spelled as UTF-8 bytes: ce bc is the Greek mu and c3 96 is the
    // capital O with umlaut. A hexadecimal escape runs on while hexadecimal digits follow, so a
    // new name must not continue with one straight after it.
    const Case cases[] = {
        { "Greek letter and umlaut", "http://morvel.example/probe-lv2/utf8", elsewhere.getFullPathName(),
          "Probe LV2 \xce\xbc-Law", "\xc3\x96lwerk" },
        { "Debian's swh plug-in",
          "http://plugin.org.uk/swh-plugins/ulaw",
          {},
          "\xce\xbc-Law Compressor",
          "Steve Harris" },
        { "ASCII", probeLv2Copy, {}, "Probe LV2 Copy", "" },
    };
    // The ASCII case names no folder, so its probe has to lie where the format searches by itself.
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(rig.home.folder.getChildFile(".lv2/ProbeLv2Copy.lv2")));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = juce::File(rig.path("names.xml"));
        (void) result.deleteFile();
        juce::StringArray args { "LV2", c.uri, result.getFullPathName() };
        if (c.folder.isNotEmpty())
            args.add(c.folder);
        ASSERT_EQ(rig.run(args), 0);
        // The raw bytes are decoded as UTF-8 explicitly, so the comparison does not rest on how a
        // text loader judges the file's encoding.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(result.loadFileAsData(bytes));
        const auto xml = juce::parseXML(
            juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize())));
        ASSERT_NE(xml, nullptr);
        ASSERT_EQ(xml->getNumChildElements(), 1);
        const auto* type = xml->getChildElement(0);
        EXPECT_EQ(type->getStringAttribute("name"), juce::String::fromUTF8(c.pluginName));
        EXPECT_EQ(type->getStringAttribute("manufacturer"), juce::String::fromUTF8(c.maker));
        EXPECT_FALSE(type->hasAttribute("descriptiveName"));
        // For LV2 the "file" attribute holds the plug-in's URI and not a path; the VST3 results
        // carry the bundle's path there.
        EXPECT_EQ(type->getStringAttribute("file"), c.uri);
    }
}

// A plug-in that is found but cannot be created is no failure of the checker: it exits with 0 and
// writes an element of its own kind that carries the reason.
TEST(Checker, WritesAPluginItCouldNotCreateAsUnopenedWithTheFormatsReason)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    CheckerRig rig;
    const auto folder = rig.home.folder.getChildFile("broken");
    const auto bundle = folder.getChildFile("ProbeLv2Missing.lv2");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(bundle));
    // Only the library is removed. The bundle's description files remain, so the plug-in is still
    // found with its name and URI, and just creating it fails.
    ASSERT_TRUE(bundle.getChildFile("probe_lv2.so").deleteFile());
    const auto result = juce::File(rig.path("missing.xml"));
    ASSERT_EQ(rig.run({ "LV2", probeLv2Copy, result.getFullPathName(), folder.getFullPathName() }), 0);
    const auto xml = juce::parseXML(result.loadFileAsString());
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->getNumChildElements(), 1);
    const auto* element = xml->getChildElement(0);
    EXPECT_EQ(element->getTagName(), "UNOPENED");
    EXPECT_EQ(element->getStringAttribute("name"), "Probe LV2 Copy");
    EXPECT_EQ(element->getStringAttribute("file"), probeLv2Copy);
    EXPECT_EQ(element->getStringAttribute("error"), "Plugin was located, but could not be opened");
    // A program that reads only "PLUGIN" elements finds no plug-in in it.
    juce::PluginDescription d;
    // The different tag name is what keeps it out: JUCE reads a description only from a "PLUGIN"
    // element, whatever attributes the element has.
    EXPECT_FALSE(d.loadFromXml(*element));

    // A VST3 bundle whose library needs one that is not installed describes nothing to JUCE:
    // it is named by its bundle, with the loader's reason.
    const auto vst3 = probeBundle("ProbeMissingDependency");
    const auto vst3Result = juce::File(rig.path("missing-dependency.xml"));
    ASSERT_EQ(rig.run({ "VST3", vst3.getFullPathName(), vst3Result.getFullPathName() }), 0);
    const auto vst3Xml = juce::parseXML(vst3Result.loadFileAsString());
    ASSERT_NE(vst3Xml, nullptr);
    ASSERT_EQ(vst3Xml->getNumChildElements(), 1);
    const auto* unopened = vst3Xml->getChildElement(0);
    EXPECT_EQ(unopened->getTagName(), "UNOPENED");
    // The bundle's name without its extension, in contrast to the LV2 case above, where the name
    // could still be read from the description.
    EXPECT_EQ(unopened->getStringAttribute("name"), "ProbeMissingDependency");
    EXPECT_EQ(unopened->getStringAttribute("format"), "VST3");
    EXPECT_EQ(unopened->getStringAttribute("file"), vst3.getFullPathName());
    // The text of the system's dynamic loader is passed on word for word and names the library
    // that is missing, not the plug-in that needs it.
    EXPECT_EQ(unopened->getStringAttribute("error"),
              "libtq_probe_dependency.so: cannot open shared object file: No such file or directory");
}
