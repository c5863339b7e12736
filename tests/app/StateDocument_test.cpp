// The project state against hand-written documents, the embedded files and their limits, the
// pack cache, the view, the MIDI map and the migration of older projects.
#include "StateTestSupport.h"
#include "app/BlockParameter.h"
#include "app/Rescue.h"
#include "base/I18n.h"
#include "catalogue/Client.h"
#include "engine/EffectParams.h"
#include "support/EngineTestSupport.h"
#include "support/Random.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <random>

namespace
{
using namespace tq::test;

// Looks the position up by id, so that a MIDI target can be checked against the real parameter
// list as well as against the formula of slot * 14 + offset. Returns -1 for an unknown id, the
// same value as a controller without a target, so a misspelt id could pass as "not mapped".
int paramIndex(const TonquaderProcessor& p, const juce::String& id)
{
    for (std::size_t i = 0; i < p.blockParams.size(); ++i)
        if (p.blockParams[i]->paramID == id)
            return static_cast<int>(i);
    return -1;
}

/** Attribute values compared as numbers when both read as numbers, else as text. */
void expectSameAttributes(const juce::XmlElement& expected, const juce::XmlElement& actual, const juce::String& where)
{
    SCOPED_TRACE(where.toStdString());
    EXPECT_EQ(actual.getTagName(), expected.getTagName());
    // An equal count together with the presence of each expected name rules out extra attributes,
    // since attribute names are unique within an element.
    EXPECT_EQ(actual.getNumAttributes(), expected.getNumAttributes());
    for (int i = 0; i < expected.getNumAttributes(); ++i)
    {
        const auto name = expected.getAttributeName(i);
        const auto want = expected.getAttributeValue(i);
        ASSERT_TRUE(actual.hasAttribute(name)) << name;
        const auto got = actual.getStringAttribute(name);
        // An empty value and a lone "-" would pass the character test, so they are excluded and
        // compared as text.
        const bool numeric = want.containsOnly("-0123456789.") && want.isNotEmpty() && want != "-";
        // The tolerance grows with the value: 500 may differ by about 0.0005 and 0 by 0.000001.
        // This absorbs float values printed with different digits, such as 0.5 and 0.50.
        if (numeric)
            EXPECT_NEAR(got.getDoubleValue(), want.getDoubleValue(), 1e-6 * (1.0 + std::abs(want.getDoubleValue())))
                << name;
        else
            EXPECT_EQ(got, want) << name;
    }
}

// Reads one document in which nearly every value differs from its default, so that an attribute
// that is not read shows up as a wrong value. The checks go through the globals, the four blocks,
// the view, the MIDI map and the status line.
TEST(StateDocument, TheFullGoldenDocumentReadsIntoItsRecordsViewAndMap)
{
    TempHome home;
    TonquaderProcessor p;
    restore(p, wrapText(fixtureText("full-state.xml")));

    const std::pair<const char*, float> globals[] {
        { "input", 3.5f },       { "gate", -60.0f },     { "output", -4.0f },   { "normalize", 0.0f },
        { "calibrate", 1.0f },   { "interface", 9.0f },  { "levelA", -2.0f },   { "panA", -0.5f },
        { "levelB", -3.0f },     { "panB", 0.5f },       { "pan", 0.25f },      { "limiter", -6.0f },
        { "gateRange", -70.0f }, { "gateAttack", 2.0f }, { "gateHold", 40.0f }, { "gateRelease", 80.0f },
        { "muteA", 0.0f },       { "muteB", 1.0f }
    };
    for (const auto& [id, value] : globals)
        EXPECT_NEAR(p.parameters.getRawParameterValue(id)->load(), value, 1e-4f) << id;

    EXPECT_TRUE(p.engine.lowLatency);
    ASSERT_EQ(p.engine.chain.size(), 4u);
    // blockAt() goes by slot number, not by position in the chain: the four blocks sit in slots 2,
    // 5, 7 and 9.
    const auto& amp = *blockAt(p, 2);
    EXPECT_EQ(amp.type, tq::Amp);
    EXPECT_EQ(amp.lane, tq::Lane::Front);
    EXPECT_FLOAT_EQ(amp.level, -3.5f);
    EXPECT_FLOAT_EQ(amp.quality, 0.5f);
    EXPECT_FLOAT_EQ(amp.input, 2.0f);
    EXPECT_TRUE(amp.invert);
    EXPECT_FALSE(amp.normalize);
    EXPECT_FLOAT_EQ(amp.delayMs, 4.5f);
    EXPECT_FLOAT_EQ(amp.pan, -0.25f);
    EXPECT_TRUE(amp.eqOn);
    EXPECT_FALSE(amp.eqPost);
    EXPECT_FLOAT_EQ(amp.eqLevel, 1.5f);
    EXPECT_FALSE(amp.eqSimple);
    EXPECT_EQ(amp.paramLayout, "gain,tone");
    EXPECT_FLOAT_EQ(amp.params[0], 0.25f);
    EXPECT_FLOAT_EQ(amp.params[11], 0.75f);
    // When a file cannot be found, the block holds no file but keeps the recorded path and title,
    // so that the project can be saved again without losing the reference.
    EXPECT_TRUE(amp.file.isEmpty());
    EXPECT_EQ(amp.missingFile, "/nirgends/Captures/Lead.nam");
    EXPECT_EQ(amp.missingTitle, "Lead Capture");
    EXPECT_EQ(amp.bands[0].slope, 2);
    EXPECT_EQ(amp.bands[5].type, 5);
    EXPECT_FLOAT_EQ(amp.bands[5].q, 2.0f);
    EXPECT_FLOAT_EQ(amp.bands[1].gain, -2.5f);

    const auto& cab = *blockAt(p, 5);
    EXPECT_EQ(cab.lane, tq::Lane::BranchA);
    EXPECT_FALSE(cab.on);
    EXPECT_FALSE(cab.eqOn);
    // The Windows path is kept letter for letter, backslashes included, and is not rewritten for
    // this system.
    EXPECT_EQ(cab.missingFile, "C:\\Users\\anna\\IR\\Box.wav");

    const auto& delay = *blockAt(p, 7);
    EXPECT_EQ(delay.lane, tq::Lane::Back);
    // These stand in the order of the delay's parameter table, so index 0 is the first entry
    // there. Reordering that table breaks this list.
    const float delayValues[] { 500, 0, 2, 0.5f, 100, 5000, 3, 0, 0.5f, 0.25f };
    for (std::size_t i = 0; i < std::size(delayValues); ++i)
        EXPECT_FLOAT_EQ(delay.params[i], delayValues[i]) << i;
    const auto& volume = *blockAt(p, 9);
    EXPECT_EQ(volume.lane, tq::Lane::BranchB);
    EXPECT_FLOAT_EQ(volume.params[2], -40.0f);

    EXPECT_EQ(p.view.selected, 5);
    EXPECT_TRUE(p.view.browser);
    EXPECT_EQ(p.view.browserRoot, "/nirgends/Musik");
    EXPECT_EQ(p.view.tunerTuning, "Drop D");
    EXPECT_FLOAT_EQ(p.view.tunerA4, 442.0f);
    EXPECT_FALSE(p.view.tunerMute);
    EXPECT_TRUE(p.view.tunerStrobe);
    EXPECT_TRUE(p.view.browserTab);
    EXPECT_EQ(p.view.t3kList, 3);
    EXPECT_EQ(p.view.t3kGear, "amp-cab");
    EXPECT_EQ(p.view.preset, "/nirgends/Presets/Solo.tonq");
    EXPECT_FLOAT_EQ(p.view.scale, 1.25f);

    EXPECT_EQ(p.midiTarget[7].load(), paramIndex(p, "b3_level"));
    // Block ids count from 1 and slots from 0, so "b3_level" belongs to slot 2. With 14 parameters
    // per slot and level at offset 1 the index is 2 * 14 + 1 = 29. Adding a block parameter
    // changes the 14 in each such line.
    EXPECT_EQ(p.midiTarget[7].load(), 2 * 14 + 1);
    EXPECT_EQ(p.midiLo[7].load(), 10);
    EXPECT_EQ(p.midiHi[7].load(), 110);
    EXPECT_EQ(p.midiTarget[11].load(), 7 * 14 + 2);
    EXPECT_TRUE(p.midiInvert[11].load());
    // The low end may lie above the high end: 127 and 0 are kept in this order and are not
    // swapped.
    EXPECT_EQ(p.midiLo[11].load(), 127);
    EXPECT_EQ(p.midiHi[11].load(), 0);
    EXPECT_EQ(p.midiTarget[64].load(), 5 * 14);
    // Controllers without a target hold -1. Counting the others shows that the document mapped its
    // three and nothing else.
    int mapped = 0;
    for (const auto& target : p.midiTarget)
        mapped += target.load() >= 0 ? 1 : 0;
    EXPECT_EQ(mapped, 3);

    bool isError = false;
    // The list names a block by its catalogue title where it has one and by its file name
    // otherwise, hence "Lead Capture" next to "Box.wav".
    EXPECT_EQ(statusOf(p, &isError),
              i18n::tr("Fehlt: {0} – Rechtsklick auf den Block: neu verknüpfen", { "Lead Capture, Box.wav" }));
    EXPECT_TRUE(isError);
}

// Reads the golden document and writes it out again. A value that the reader or the writer drops
// or changes shows up as a difference from the fixture.
TEST(StateDocument, TheWriterMatchesTheGoldenDocumentAttributeByAttribute)
{
    TempHome home;
    TonquaderProcessor p;
    restore(p, wrapText(fixtureText("full-state.xml")));
    const auto golden = juce::parseXML(fixtureText("full-state.xml"));
    const auto written = documentOf(p);
    ASSERT_NE(written, nullptr);

    for (auto* param : golden->getChildWithTagNameIterator("PARAM"))
    {
        // Globals are matched by id, so their order among themselves does not matter.
        const auto* mine = written->getChildByAttribute("id", param->getStringAttribute("id"));
        ASSERT_NE(mine, nullptr);
        EXPECT_NEAR(mine->getDoubleAttribute("value"), param->getDoubleAttribute("value"), 1e-4)
            << param->getStringAttribute("id");
    }
    // Chain, View and Midi follow the globals in this order.
    const int count = written->getNumChildElements();
    // Guards the indices below, which count back from the end and would turn negative in a shorter
    // document.
    ASSERT_GE(count, 3);
    EXPECT_EQ(written->getChildElement(count - 3)->getTagName(), "Chain");
    EXPECT_EQ(written->getChildElement(count - 2)->getTagName(), "View");
    EXPECT_EQ(written->getChildElement(count - 1)->getTagName(), "Midi");

    const auto* goldenChain = golden->getChildByName("Chain");
    const auto* chain = written->getChildByName("Chain");
    expectSameAttributes(*goldenChain, *chain, "Chain");
    // The block count has to agree before the loop, as it takes the children of both chains in
    // pairs and dereferences them.
    ASSERT_EQ(chain->getNumChildElements(), goldenChain->getNumChildElements());
    for (int b = 0; b < chain->getNumChildElements(); ++b)
    {
        const auto* want = goldenChain->getChildElement(b);
        const auto* got = chain->getChildElement(b);
        expectSameAttributes(*want, *got, "Block " + juce::String(b));
        // Table order of the attributes.
        for (int i = 0; i < want->getNumAttributes() && i < got->getNumAttributes(); ++i)
            EXPECT_EQ(got->getAttributeName(i), want->getAttributeName(i)) << "block " << b << " attribute " << i;
        // Eight bands are written for a block of whatever type. The golden blocks need eight as
        // well, because the loop dereferences both sides.
        ASSERT_EQ(got->getNumChildElements(), 8);
        for (int k = 0; k < 8; ++k)
            expectSameAttributes(*want->getChildElement(k), *got->getChildElement(k),
                                 "Block " + juce::String(b) + " band " + juce::String(k));
    }
    expectSameAttributes(*golden->getChildByName("View"), *written->getChildByName("View"), "View");
    const auto* goldenMidi = golden->getChildByName("Midi");
    const auto* midi = written->getChildByName("Midi");
    ASSERT_EQ(midi->getNumChildElements(), goldenMidi->getNumChildElements());
    for (int i = 0; i < midi->getNumChildElements(); ++i)
        expectSameAttributes(*goldenMidi->getChildElement(i), *midi->getChildElement(i), "Map " + juce::String(i));
}

// A document that leaves values out must give default records, and writing those must leave the
// optional attributes out again. That keeps small projects small.
TEST(StateDocument, AllDefaultsReadAsDefaultRecordsAndWriteNoOptionalAttributes)
{
    TempHome home;
    TonquaderProcessor p;
    // Set before the restore, so that keeping the old tuning can be told apart from falling back
    // to a default.
    p.view.tunerTuning = "Open G";
    restore(p, wrapText(fixtureText("defaults-state.xml")));
    ASSERT_EQ(p.engine.chain.size(), 4u);
    const tq::BlockDesc fresh;
    for (const auto& b : p.engine.chain)
    {
        SCOPED_TRACE(b.slot);
        EXPECT_EQ(b.lane, tq::Lane::Front);
        EXPECT_TRUE(b.on);
        EXPECT_EQ(b.level, 0.0f);
        EXPECT_EQ(b.quality, 1.0f);
        EXPECT_EQ(b.input, 0.0f);
        EXPECT_FALSE(b.invert);
        EXPECT_TRUE(b.normalize);
        EXPECT_EQ(b.delayMs, 0.0f);
        EXPECT_EQ(b.pan, 0.0f);
        EXPECT_EQ(b.eqOn, b.type != tq::Chorus) << "effects have no block equaliser";
        EXPECT_TRUE(b.eqPost);
        EXPECT_TRUE(b.eqSimple);
        EXPECT_EQ(b.bands[0].type, 3);
        EXPECT_FLOAT_EQ(b.bands[0].freq, 80.0f);
        EXPECT_FLOAT_EQ(b.bands[6].freq, 6000.0f);
        EXPECT_FLOAT_EQ(b.bands[7].q, 0.707f);
        EXPECT_FALSE(b.bands[3].on);
    }
    const auto& chorus = *blockAt(p, 3);
    // The expected values come from the effect's own parameter table, so a changed default there
    // needs no change here.
    const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Chorus));
    for (std::size_t i = 0; i < specs.size(); ++i)
        EXPECT_EQ(chorus.params[i], specs[i].def) << specs[i].key;

    EXPECT_EQ(p.view.selected, 0) << "a selection of −1 moves to the first block";
    EXPECT_EQ(p.view.tunerTuning, "Open G") << "a view without a tuning keeps the current one";
    EXPECT_FLOAT_EQ(p.view.tunerA4, 440.0f);
    EXPECT_TRUE(p.view.tunerMute);
    EXPECT_EQ(p.view.scale, 0.0f);

    const auto xml = documentOf(p);
    // These attributes are written when they differ from the default or when a file is there to
    // describe, and here neither holds.
    for (auto* block : xml->getChildByName("Chain")->getChildIterator())
        for (const auto* absent : { "invert", "normalize", "delayMs", "pan", "fileName", "fileData", "t3kTitle" })
            EXPECT_FALSE(block->hasAttribute(absent)) << absent;
    EXPECT_FALSE(xml->getChildByName("View")->hasAttribute("scale"));
    // Pins the number of attributes while scale is absent, so a newly written view attribute fails
    // here until the count is adapted.
    EXPECT_EQ(xml->getChildByName("View")->getNumAttributes(), 11);
}

// Feeds values outside their ranges. They are pulled to the nearest limit or replaced, and the
// rest of the document is still read: 500 becomes 450 for the tuner pitch, 9 becomes 4 for the
// list, and "nan" becomes 0 for the scale.
TEST(StateDocument, ViewAndMidiLimits)
{
    TempHome home;
    TonquaderProcessor p;
    p.midiTarget[20].store(3);
    restore(p, wrapText(R"(<Tonquader><Chain eqVersion="2"><Block slot="4" type="amp"/></Chain>
        <View selected="9" tunerA4="500" t3kList="9" browserTab="7" scale="nan"/>
        <Midi><Map cc="1" param="b5_p3" lo="0" hi="20"/><Map cc="2" param="B5_P3"/><Map cc="200" param="b5_p3"/>
              <Other cc="3" param="b5_on" lo="-5" hi="400"/></Midi></Tonquader>)"));
    EXPECT_FLOAT_EQ(p.view.tunerA4, 450.0f);
    EXPECT_EQ(p.view.t3kList, 4);
    EXPECT_TRUE(p.view.browserTab);
    EXPECT_EQ(p.view.scale, 0.0f);
    // Slot 9 holds no block, so the selection moves to the one that exists.
    EXPECT_EQ(p.view.selected, 4);
    EXPECT_EQ(p.midiTarget[20].load(), -1) << "a stored map replaces the old one";
    // "b5_p3" is slot 4 at offset 4, since on and level come before the numbered parameters: 4 *
    // 14 + 4 = 60. The entry for controller 200 lies beyond MIDI's 127 and must do no harm to the
    // others.
    EXPECT_EQ(p.midiTarget[1].load(), 4 * 14 + 4);
    EXPECT_EQ(p.midiTarget[2].load(), -1) << "ids match case-sensitively";
    // This entry came from the element named "Other", so the reader goes by the attributes of the
    // children of "Midi" and not by their tag name.
    EXPECT_EQ(p.midiTarget[3].load(), 4 * 14);
    // The stored -5 and 400 are pulled to the ends of the MIDI range, 0 and 127.
    EXPECT_EQ(p.midiLo[3].load(), 0);
    EXPECT_EQ(p.midiHi[3].load(), 127);

    const auto xml = documentOf(p);
    const auto* narrow = xml->getChildByName("Midi")->getChildByAttribute("cc", "1");
    ASSERT_NE(narrow, nullptr);
    EXPECT_FALSE(narrow->hasAttribute("lo")) << "a range of 20 is not stored";
    EXPECT_FALSE(narrow->hasAttribute("hi"));

    // Without "Midi" the map stays; an empty chain selects nothing.
    restore(p, wrapText(R"(<Tonquader><Chain/></Tonquader>)"));
    // The 60 from the first restore is still there, although the chain no longer has a block in
    // slot 4. A map is dropped by a new "Midi" element, not by a missing block.
    EXPECT_EQ(p.midiTarget[1].load(), 4 * 14 + 4);
    EXPECT_EQ(p.view.selected, -1);
}

TEST(StateDocument, MigrationOfOlderProjects)
{
    TempHome home;
    {
        TonquaderProcessor p;
        // Without eqVersion the project counts as an old one. The active band has a gain of 0.04,
        // which still counts as flat, and the other band is off, so there is no curve worth moving
        // to an equaliser block of its own.
        restore(p, wrapText(R"(<Tonquader><Chain>
            <Block slot="0" type="amp"><Band on="1" type="0" gain="0.04"/><Band on="0" type="5"/></Block>
            <Block slot="1" type="eq"/></Chain></Tonquader>)"));
        ASSERT_EQ(p.engine.chain.size(), 2u) << "a flat amplifier gets no equaliser block";
        EXPECT_TRUE(p.engine.chain[0].eqSimple);
        // The stored band had type 0. The bands of the flat amplifier are replaced by the simple
        // layout, in which the first band has type 1.
        EXPECT_EQ(p.engine.chain[0].bands[0].type, 1) << "simple layout";
        EXPECT_FLOAT_EQ(p.engine.chain[0].bands[1].freq, 650.0f);
        EXPECT_FALSE(p.engine.chain[1].eqSimple) << "without eqVersion an equaliser block reads eqSimple false";
    }
    {
        juce::String blocks;
        // Fills slots 0 to 23. The cabinet in slot 5 has a real curve with a gain of 3, which the
        // migration would move to a new equaliser block if a slot were free.
        for (int slot = 0; slot < 24; ++slot)
            blocks << "<Block slot=\"" << slot << "\" type=\"" << (slot == 5 ? "cab" : "delay") << "\">"
                   << (slot == 5 ? "<Band on=\"1\" type=\"0\" gain=\"3\"/>" : "") << "</Block>";
        TonquaderProcessor p;
        restore(p, wrapText("<Tonquader><Chain eqVersion=\"1\">" + blocks + "</Chain></Tonquader>"));
        ASSERT_EQ(p.engine.chain.size(), 24u);
        const auto& cab = *blockAt(p, 5);
        EXPECT_FALSE(cab.eqSimple) << "no free slot: the cabinet keeps its bands";
        // The curve has to stay audible where it was, since dropping it would change the sound of
        // the old project.
        EXPECT_TRUE(cab.bands[0].on);
        EXPECT_FLOAT_EQ(cab.bands[0].gain, 3.0f);
    }
}

//==============================================================================
class Embedding : public testing::Test
{
protected:
    void SetUp() override
    {
        // The cache is shared by the whole process and outlasts a test. The test that counts its
        // entries needs it to start empty, and packLock guards it.
        const std::lock_guard<std::mutex> lock(tq::rescue::packLock);
        tq::rescue::packCache.clear();
    }

    /** Amplifier blocks (slots 0, 1, …) that hold these files. */
    void holdFiles(TonquaderProcessor& p, const juce::Array<juce::File>& files, tq::BlockType type = tq::Amp)
    {
        std::vector<tq::BlockDesc> records;
        for (int i = 0; i < files.size(); ++i)
        {
            // The position in the list becomes the slot, so child i of the written "Chain" belongs
            // to files[i].
            auto r = record(i, type);
            r.file = files[i].getFullPathName();
            records.push_back(r);
        }
        setRecords(p.engine, records);
    }

    TempHome home;
    // Declared after home, so it is destroyed first and the temporary folder outlasts the
    // processor that refers to files in it.
    TonquaderProcessor p;
};

TEST_F(Embedding, A32MiBFileIsEmbeddedWholeAndOneByteMoreIsNot)
{
    // 32 * 1024 * 1024 bytes. The file of exactly this size still counts as small enough.
    constexpr std::int64_t limit = 33554432;
    juce::MemoryBlock content(static_cast<std::size_t>(limit));
    // Random bytes hardly compress, and their text form is longer still. The limit therefore has
    // to apply to the plain file size, or this file would be left out. The fixed seed gives the
    // same content in each run.
    std::mt19937 random(7);
    auto* words = static_cast<std::uint32_t*>(content.getData());
    for (std::size_t i = 0; i < content.getSize() / 4; ++i)
        words[i] = random();
    const auto big = home.folder.getChildFile("models/big.nam");
    big.getParentDirectory().createDirectory();
    ASSERT_TRUE(big.replaceWithData(content.getData(), content.getSize()));
    const auto over = home.folder.getChildFile("models/over.nam");
    // One byte above the limit. The file is made sparse, so its size is what matters and the disk
    // need not hold 32 MiB more.
    sparseFile(over, limit + 1);
    holdFiles(p, { big, over });

    const auto xml = documentOf(p);
    const auto* chain = xml->getChildByName("Chain");
    const auto* first = chain->getChildElement(0);
    EXPECT_EQ(first->getStringAttribute("fileName"), "big.nam");
    EXPECT_EQ(first->getStringAttribute("fileSize"), juce::String(limit));
    EXPECT_EQ(first->getStringAttribute("fileHash"), juce::SHA256(content).toHexString().toLowerCase());
    std::vector<std::uint8_t> compressed, inflated;
    ASSERT_TRUE(decodeText(first->getStringAttribute("fileData").toStdString(), compressed));
    // The last argument caps the inflated size at the limit, which this file reaches exactly.
    ASSERT_TRUE(zlibInflate(compressed, inflated, static_cast<std::size_t>(limit)));
    ASSERT_EQ(inflated.size(), content.getSize());
    EXPECT_EQ(std::memcmp(inflated.data(), content.getData(), content.getSize()), 0);

    const auto* second = chain->getChildElement(1);
    // A file too large to embed still gets its size and hash, with which another machine can
    // recognise its own copy.
    EXPECT_EQ(second->getStringAttribute("fileSize"), juce::String(limit + 1));
    EXPECT_EQ(second->getStringAttribute("fileHash").length(), 64);
    EXPECT_FALSE(second->hasAttribute("fileData"));
}

// The limit is a sum over the blocks of one state: four files of 32 MiB make 128 MiB, and a fifth
// would make 160. It applies once when writing and once more when reading.
TEST_F(Embedding, AStateEmbedsAtMost128MiBAndAReadRestoresAtMost128MiB)
{
    juce::Array<juce::File> files;
    for (int i = 0; i < 5; ++i)
    {
        files.add(home.folder.getChildFile("ir/zero" + juce::String(i) + ".wav"));
        // The files are mostly empty space and compress to very little, so the sum has to count
        // plain sizes and not the length of the text.
        sparseWav(files.getReference(i), 33554432);
    }
    holdFiles(p, files, tq::Cab);
    const auto data = stateOf(p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    const auto* chain = xml->getChildByName("Chain");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(chain->getChildElement(i)->hasAttribute("fileData"), i < 4) << "block " << i;

    // On another machine: the first four come back from the data, the fifth stays missing.
    for (const auto& file : files)
        file.deleteFile();
    juce::String text = xml->toString();
    // The new names make sure that the paths and file names in the document lead to nothing on
    // this disk, so each block depends on its carried data.
    for (int i = 0; i < 5; ++i)
        text = text.replace("zero" + juce::String(i) + ".wav", "gone" + juce::String(i) + ".wav");
    // A reference into xml, which has to stay alive and unchanged until the value is copied into
    // the edited document.
    const auto& fifthData = chain->getChildElement(0)->getStringAttribute("fileData");
    auto edited = juce::parseXML(text);
    // The writer left the fifth block without data. Giving it the data of the first makes the
    // reader's own limit the reason why it stays missing.
    edited->getChildByName("Chain")->getChildElement(4)->setAttribute("fileData", fifthData);
    TonquaderProcessor other;
    restore(other, wrapText(edited->toString()));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(blockAt(other, i)->file.isNotEmpty(), i < 4) << "block " << i;
    EXPECT_EQ(blockAt(other, 4)->missingFile.fromLastOccurrenceOf("/", false, false), "gone4.wav");
}

TEST_F(Embedding, ThePackCacheReadsAFileOnceUntilItChangesAndEmptiesAtThe66thFile)
{
    const auto file = home.folder.getChildFile("models/a.nam");
    file.getParentDirectory().createDirectory();
    file.replaceWithText("first content");
    const juce::Time stamp(2020, 1, 2, 3, 4, 5);
    ASSERT_TRUE(file.setLastModificationTime(stamp));
    holdFiles(p, { file });
    // Writes the whole state anew with each call and returns the hash recorded for the first
    // block, which shows whether the file was read again.
    const auto hashOfSave = [this] {
        return documentOf(p)->getChildByName("Chain")->getChildElement(0)->getStringAttribute("fileHash");
    };
    const auto first = hashOfSave();

    // Same length, same time: the cache answers without reading the new bytes.
    file.replaceWithText("other content");
    ASSERT_TRUE(file.setLastModificationTime(stamp));
    EXPECT_EQ(hashOfSave(), first);
    // A new modification time reads it again.
    ASSERT_TRUE(file.setLastModificationTime(stamp + juce::RelativeTime::seconds(1)));
    EXPECT_NE(hashOfSave(), first);

    // With a.nam from above, these 64 make 65 entries, the most the cache holds.
    for (int i = 0; i < 64; ++i)
    {
        const auto more = home.folder.getChildFile("models/m" + juce::String(i) + ".nam");
        more.replaceWithText(juce::String(i));
        tq::rescue::Packed packed;
        ASSERT_TRUE(tq::rescue::pack(more.getFullPathName(), packed));
    }
    {
        // The guard has a scope of its own, so that packLock is free again before the next call of
        // pack().
        const std::lock_guard<std::mutex> lock(tq::rescue::packLock);
        EXPECT_EQ(tq::rescue::packCache.size(), 65u);
    }
    const auto last = home.folder.getChildFile("models/last.nam");
    last.replaceWithText("66th");
    tq::rescue::Packed packed;
    ASSERT_TRUE(tq::rescue::pack(last.getFullPathName(), packed));
    const std::lock_guard<std::mutex> lock(tq::rescue::packLock);
    // The 66th file does not push out a single old entry. The cache is emptied as a whole and then
    // holds just the newcomer.
    ASSERT_EQ(tq::rescue::packCache.size(), 1u);
    EXPECT_EQ(tq::rescue::packCache.begin()->first, last.getFullPathName());
}

TEST_F(Embedding, OnlyALoadedFileOfTheBlocksKindIsEmbedded)
{
    const auto model = home.folder.getChildFile("models/a.nam");
    model.getParentDirectory().createDirectory();
    model.replaceWithText("model");
    const auto script = home.folder.getChildFile("models/a.sh");
    script.replaceWithText("echo");
    // Three ways to have nothing to embed: a file that is still loading, a script in an amplifier
    // block, and a path at which no file exists.
    std::vector<tq::BlockDesc> records { record(0, tq::Amp), record(1, tq::Amp), record(2, tq::Cab) };
    records[1].file = script.getFullPathName();
    records[2].file = "/dev/zero.wav";
    setRecords(p.engine, records);
    // Set by hand to stand for a load in progress, while the record itself has no file yet. Saving
    // at this moment must not lose the path.
    p.engine.loadingFile[0] = model;

    const auto xml = documentOf(p);
    const auto* chain = xml->getChildByName("Chain");
    EXPECT_EQ(chain->getChildElement(0)->getStringAttribute("file"), model.getFullPathName())
        << "a loading file is kept";
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(chain->getChildElement(i)->hasAttribute("fileHash")) << "block " << i;
    // No real load is running that would clear this mark, so the test takes it back itself.
    p.engine.loadingFile[0] = juce::File();
}

// The details come from capture.json beside the model and travel as t3k attributes. Text is passed
// on as it stands, while an address is passed on if it belongs to the service.
TEST_F(Embedding, CatalogueKeysTravelWithTheServicesOwnAddressesOnly)
{
    const auto folder = t3k::Client::cacheFolder().getChildFile("42 Blues");
    folder.createDirectory();
    const auto model = folder.getChildFile("Blues #7.nam");
    model.replaceWithText("model");
    folder.getChildFile("capture.json")
        .replaceWithText(R"({"id": 42, "title": "Blues", "creator": "Bo", "url": "https://www.tone3000.com/tones/42",
                             "license": "CC0", "gear": "amp", "image": "http://elsewhere.example.org/c.png"})");
    holdFiles(p, { model });
    const auto xml = documentOf(p);
    const auto* block = xml->getChildByName("Chain")->getChildElement(0);
    EXPECT_EQ(block->getStringAttribute("t3kTitle"), "Blues");
    EXPECT_EQ(block->getStringAttribute("t3kCreator"), "Bo");
    EXPECT_EQ(block->getStringAttribute("t3kUrl"), "https://www.tone3000.com/tones/42");
    EXPECT_EQ(block->getStringAttribute("t3kLicense"), "CC0");
    // The attribute is written but empty, so a foreign address is blanked and not left out as a
    // missing value would be.
    EXPECT_TRUE(block->hasAttribute("t3kImage"));
    EXPECT_EQ(block->getStringAttribute("t3kImage"), "");
    // The details read from this folder are cached outside the processor, and the folder goes away
    // with the temporary home.
    t3k::CaptureInfo::forgetCached();
}

TEST_F(Embedding, AnExistingFileIsUsedDirectlyUnlessItsLengthDiffersFromCarriedData)
{
    const auto file = home.folder.getChildFile("ir/box.wav");
    file.getParentDirectory().createDirectory();
    // Longer than the saved response of 16 samples, so the file at the recorded path has the right
    // name and the wrong length.
    const auto other = impulseWav(32);
    file.replaceWithData(other.getData(), other.getSize());
    const auto saved = impulseWav(16);
    // Size and hash describe the saved response in both variants. Whether fileData comes along is
    // the single difference between them.
    const auto element = [&](bool withData) {
        juce::String xml = "<Tonquader><Chain eqVersion=\"2\"><Block slot=\"0\" type=\"cab\" file=\""
                           + file.getFullPathName() + "\" fileName=\"box.wav\" fileSize=\""
                           + juce::String(saved.getSize()) + "\" fileHash=\""
                           + juce::SHA256(saved).toHexString().toLowerCase() + "\"";
        if (withData)
            xml << " fileData=\"" << fileDataOf(saved) << "\"";
        return xml + "/></Chain></Tonquader>";
    };
    // Without carried data there is nothing better to offer, so the file at the recorded path is
    // used although its length differs.
    restore(p, wrapText(element(false)));
    EXPECT_EQ(blockAt(p, 0)->file, file.getFullPathName());
    restore(p, wrapText(element(true)));
    // The copy goes to the restore folder and the differing file at the recorded path is left
    // alone, as it belongs to the user.
    const auto restored = juce::File(blockAt(p, 0)->file);
    EXPECT_TRUE(restored.isAChildOf(tq::rescue::restoreFolder()));
    juce::MemoryBlock back;
    restored.loadFileAsData(back);
    EXPECT_EQ(back, saved);
    EXPECT_EQ(statusOf(p), i18n::tr("Aus dem Projekt wiederhergestellt: {0}", { "box.wav" }));
    // Opened again: the restored copy is found in the restore folder.
    restore(p, wrapText(element(true)));
    EXPECT_EQ(blockAt(p, 0)->file, restored.getFullPathName());
    EXPECT_EQ(statusOf(p), i18n::tr("Wiedergefunden: {0}", { "box.wav" }));
}
} // namespace

namespace
{
TEST(StateTestSupport, TheTestsOwnEncoderAgreesWithTheProgramsText)
{
    // The text packs 6 bits into a character, so the lengths cover the empty block and each
    // remainder of bytes by three, plus one longer run.
    for (std::size_t n : { 0u, 1u, 2u, 3u, 4u, 5u, 7u, 100u })
    {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const juce::MemoryBlock block(bytes.data(), bytes.size());
        EXPECT_EQ(tq::test::encodeText(bytes), block.toBase64Encoding().toStdString()) << n;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(tq::test::decodeText(tq::test::encodeText(bytes), back));
        EXPECT_EQ(back, bytes);
    }
}
} // namespace

namespace
{
// Two captures are restored from carried data. Their cover addresses differ in the host, which
// decides whether a cover is asked for but not whether the model comes back.
TEST(StateDocument, RestoredCapturesAskForTheirCoverOnlyFromTheService)
{
    TempHome home;
    const auto model = juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(model.loadFileAsData(bytes));
    // The entry number serves as model number too, so block(0, 11, ...) belongs in "11 Lead/Lead
    // #11.nam". Size, hash and data agree with each other, so both blocks pass the checks of the
    // restore.
    const auto block = [&](int slot, int entry, const char* image) {
        const auto name = "Lead #" + juce::String(entry) + ".nam";
        return "<Block slot=\"" + juce::String(slot) + "\" type=\"amp\" file=\"/gone/TONE3000/" + juce::String(entry)
               + " Lead/" + name + "\" fileName=\"" + name + "\" fileSize=\"" + juce::String(bytes.getSize())
               + "\" fileHash=\"" + juce::SHA256(bytes).toHexString().toLowerCase() + "\" fileData=\""
               + tq::test::fileDataOf(bytes) + "\" t3kTitle=\"Lead\" t3kImage=\"" + image + "\"/>";
    };
    TonquaderProcessor p;
    // Has to be switched off before the restore, so that the requests stay in restoredImages for
    // the checks and no test reaches for the network.
    p.fetchCoverImages = false;
    tq::test::restore(
        p, tq::test::wrapText("<Tonquader><Chain eqVersion=\"2\">" + block(0, 11, "https://www.tone3000.com/c.png")
                              + block(1, 12, "https://tracker.example.org/c.png") + "</Chain></Tonquader>"));
    ASSERT_EQ(p.restoredImages.size(), 1u);
    EXPECT_EQ(p.restoredImages[0].first, "https://www.tone3000.com/c.png");
    EXPECT_EQ(p.restoredImages[0].second, t3k::Client::cacheFolder().getChildFile("11 Lead"));
    // The refused cover address does not hold back the model it came with.
    EXPECT_TRUE(t3k::Client::cacheFolder().getChildFile("12 Lead/Lead #12.nam").existsAsFile());
    // Both blocks carry the title "Lead", and the list names each restored block, so the title
    // appears twice.
    EXPECT_EQ(statusOf(p), i18n::tr("Aus dem Projekt wiederhergestellt: {0}", { "Lead, Lead" }));
}
} // namespace
