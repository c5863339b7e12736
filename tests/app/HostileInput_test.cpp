// Damaged and hostile documents through the three readers (host state, preset, block preset)
// on a loaded chain: each is refused or read with defaults, nothing is thrown, nothing is
// written outside the program's data folders, and a refusal leaves everything as it was.
#include "StateTestSupport.h"
#include "app/Rescue.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "support/EngineTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
using namespace tq::test;

// One expectation serves all three readers. For project data and presets, `refused` means the
// processor must still equal its snapshot; for a block preset it means the call must return false.
// `defaulted` asks less: the values only have to pass expectSane, and a block preset may still be
// turned down.
enum class Outcome
{
    refused,  ///< nothing changes
    defaulted ///< read with defaults and limits
};

// The state text is read twice, once wrapped as host data and once as a preset file, and
// blockPreset once. Both documents of a new case must therefore fit the same outcome.
struct HostileCase
{
    const char* name;
    juce::String state;       ///< a project document (also written as a preset)
    juce::String blockPreset; ///< a block-preset document for the amplifier in slot 3
    Outcome outcome;
};

/** In time linear in its length: every append to a juce::String measures it first. */
juce::String repeat(const juce::String& text, int times)
{
    return juce::String::repeatedString(text, times);
}

std::vector<HostileCase> cases()
{
    const auto full = fixtureText("full-state.xml");
    // Eleven bytes, the number that embedded() writes as fileSize; the hash below is taken from
    // them. A case that pairs fileDataOf(model) with this hash agrees with itself, so only its
    // file name is hostile.
    const juce::MemoryBlock model("model bytes", 11);
    const auto hash = juce::SHA256(model).toHexString().toLowerCase();
    const auto block = [](const juce::String& attributes) {
        return "<Tonquader><Chain eqVersion=\"2\"><Block slot=\"3\" type=\"amp\" " + attributes
               + "/></Chain></Tonquader>";
    };
    const auto preset = [](const juce::String& attributes) { return "<BlockPreset type=\"amp\" " + attributes + "/>"; };
    // The name goes into both the path and fileName, so a name with dots reaches whichever of the
    // two a reader uses. fileSize stays 11 whatever the data holds.
    const auto embedded = [&](const juce::String& name, const juce::String& data, const juce::String& fileHash) {
        return block("file=\"/nirgends/" + name + "\" fileName=\"" + name + "\" fileSize=\"11\" fileHash=\"" + fileHash
                     + "\" fileData=\"" + data + "\"");
    };

    // 1 GiB of zeros in about a megabyte, as the embedded data of a block.
    std::vector<std::uint8_t> zeros(1 << 20);
    // The braces zero the allocator fields, which zlib reads in deflateInit; zero selects its own
    // allocator.
    z_stream stream {};
    deflateInit(&stream, 9);
    // Deflate shrinks zeros by about a thousand to one, so 1 GiB needs roughly 1 MiB. With 8 MiB
    // the output never fills up and the loop need not refill it.
    std::vector<std::uint8_t> bomb(8 << 20);
    stream.next_out = bomb.data();
    stream.avail_out = static_cast<uInt>(bomb.size());
    // 1024 rounds of 1 MiB make the 1 GiB. deflate moves next_in forward and counts avail_in down,
    // so both are set again in each round to feed the same zeros.
    for (int i = 0; i < 1024; ++i)
    {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(zeros.size());
        // Only the last round, i == 1023, finishes the stream and writes its trailer. Finishing
        // earlier would end the stream before all the zeros were in it.
        deflate(&stream, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
    }
    // Cuts the buffer to the bytes written, so that the encoded text carries no unused tail.
    bomb.resize(stream.total_out);
    deflateEnd(&stream);

    // Each opening tag has its closing one, so the text is well-formed and the depth of 20,000 is
    // the only thing wrong with it.
    const auto deep = repeat("<a>", 20000) + repeat("</a>", 20000);
    // JUCE's parser ends an unquoted value and reads what follows as nested elements.
    const auto hidden = "<a x=y\"" + repeat("<b>", 200000) + "\"/>";
    // The refused rows come first, the defaulted ones after them. In size-prefixed text the number
    // before the dot is the byte count: "100000000.AB" claims 100 million bytes with two
    // characters behind it, and "11.AB" claims eleven, which would take 15 characters of six bits.
    return {
        { "truncated", full.substring(0, full.length() / 2), "<BlockPreset type=\"amp\" level=\"3", Outcome::refused },
        { "not XML", "Tonquader!", "BlockPreset", Outcome::refused },
        { "another root", "<Other><Chain/></Other>", "<Block type=\"amp\"/>", Outcome::refused },
        { "DOCTYPE with an outside file",
          "<?xml version=\"1.0\"?><!DOCTYPE Tonquader SYSTEM \"/dev/zero\"><Tonquader><Chain/></Tonquader>",
          "<!DOCTYPE BlockPreset [<!ENTITY x SYSTEM \"/dev/zero\">]><BlockPreset type=\"amp\" level=\"&x;\"/>",
          Outcome::refused },
        { "20,000 nested elements", "<Tonquader><Chain>" + deep + "</Chain></Tonquader>",
          "<BlockPreset type=\"amp\">" + deep + "</BlockPreset>", Outcome::refused },
        { "an unquoted value hiding 200,000 elements", "<Tonquader><Chain>" + hidden + "</Chain></Tonquader>",
          "<BlockPreset type=\"amp\">" + hidden + "</BlockPreset>", Outcome::refused },
        { "text before an element", "<Tonquader>x<Chain><Block slot=\"3\" type=\"amp\"/></Chain></Tonquader>",
          "<BlockPreset type=\"amp\">x<Band/></BlockPreset>", Outcome::defaulted },
        { "wrong types", block("lane=\"left\" level=\"loud\" on=\"maybe\" eqVersion=\"x\" slot=\"3\""),
          preset("level=\"loud\" pan=\"left\" delayMs=\"x\""), Outcome::defaulted },
        { "nan", block("level=\"nan\" pan=\"nan\" delayMs=\"nan\" input=\"inf\" quality=\"-inf\""),
          preset("level=\"nan\" pan=\"nan\" delayMs=\"nan\" input=\"inf\" quality=\"-inf\""), Outcome::defaulted },
        { "huge size prefix", embedded("a.nam", "100000000.AB", hash), preset("file=\"100000000.AB\""),
          Outcome::defaulted },
        { "negative size prefix", embedded("a.nam", "-1.AB", hash), preset("level=\"-1.AB\""), Outcome::defaulted },
        { "wrong length", embedded("a.nam", "11.AB", hash), preset("paramLayout=\"x\" m1=\"11.AB\""),
          Outcome::defaulted },
        { "zlib bomb", embedded("bomb.nam", juce::String(encodeText(bomb)), ""), preset("level=\"1\""),
          Outcome::defaulted },
        { "hash mismatch", embedded("a.nam", fileDataOf(model), juce::String::repeatedString("ab", 32)),
          preset("level=\"1\""), Outcome::defaulted },
        { "traversal name", embedded("../../../../../../etc/evil.nam", fileDataOf(model), hash),
          preset("file=\"/../../etc/passwd\""), Outcome::defaulted },
        { "dot-dot name", embedded("..", fileDataOf(model), hash), preset("file=\"..\""), Outcome::defaulted },
        { "unknown types",
          "<Tonquader><Chain eqVersion=\"2\"><Block slot=\"3\" type=\"AMP\"/><Block slot=\"4\" type=\"rm "
          "-rf\"/></Chain></Tonquader>",
          "<BlockPreset type=\"nonsense\"/>", Outcome::defaulted },
        { "slot 30",
          "<Tonquader><Chain eqVersion=\"2\"><Block slot=\"30\" type=\"amp\"/><Block slot=\"-4\"/></Chain></Tonquader>",
          preset("slot=\"30\""), Outcome::defaulted },
        { "plug-in identity with a DOCTYPE",
          block("type=\"plugin\" plugin=\"&lt;!DOCTYPE x SYSTEM &quot;/dev/zero&quot;&gt;&lt;PLUGIN/&gt;\" "
                "pluginState=\"-1.AB\""),
          preset("plugin=\"x\""), Outcome::defaulted },
        { "plug-in identity hiding 200,000 elements",
          block("type=\"plugin\" plugin=\"&lt;PLUGIN&gt;&lt;a x=y&quot;" + repeat("&lt;b&gt;", 200000)
                + "&quot;/&gt;&lt;/PLUGIN&gt;\""),
          preset("plugin=\"x\""), Outcome::defaulted },
    };
}

/** What must survive a refusal. */
struct Snapshot
{
    std::vector<tq::BlockDesc> chain;
    float output = 0.0f;
    int midi5 = 0;
    juce::String browserRoot;

    // Filled by position, so the values must stay in the order of the fields above. The chain is
    // copied and the atomics are read once, which keeps the snapshot independent of later changes
    // to the processor.
    static Snapshot of(const TonquaderProcessor& p)
    {
        return { p.engine.chain, p.parameters.getRawParameterValue("output")->load(), p.midiTarget[5].load(),
                 p.view.browserRoot };
    }
    void expectSame(const TonquaderProcessor& p) const
    {
        // Ends this function when the sizes differ, because the loop below indexes both chains
        // with one counter. The calling test goes on all the same.
        ASSERT_EQ(p.engine.chain.size(), chain.size());
        for (std::size_t i = 0; i < chain.size(); ++i)
            EXPECT_TRUE(tq::AmpEngine::sameBlock(chain[i], p.engine.chain[i])) << "block " << i;
        EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("output")->load(), output);
        EXPECT_EQ(p.midiTarget[5].load(), midi5);
        EXPECT_EQ(p.view.browserRoot, browserRoot);
    }
};

/** A processor with a chain, moved globals, a MIDI mapping and a view of its own. */
void load(TonquaderProcessor& p)
{
    // Slot 3 holds the amplifier that the block presets are aimed at. The other two blocks show
    // whether a refusal left the rest of the chain alone.
    std::vector<tq::BlockDesc> records { record(3, tq::Amp), record(4, tq::Cab), record(6, tq::Delay, tq::Lane::Back) };
    records[0].level = -5.0f;
    setRecords(p.engine, records);
    auto* output = p.parameters.getParameter("output");
    // The host interface takes values from 0 to 1, so the -7 is converted first.
    output->setValueNotifyingHost(output->convertTo0to1(-7.0f));
    p.midiTarget[5].store(44);
    p.view.browserRoot = "/nirgends/Wurzel";
}

// Holds for both outcomes: after a refusal for the chain from load(), otherwise for the values
// just read.
void expectSane(const TonquaderProcessor& p)
{
    for (const auto& b : p.engine.chain)
    {
        EXPECT_TRUE(b.slot >= 0 && b.slot < 24);
        // Level, input and quality have no range check here, so this is the only place where a nan
        // or an infinity in them shows up. For pan and delayMs the ranges below would fail on nan
        // too.
        EXPECT_TRUE(std::isfinite(b.level) && std::isfinite(b.pan) && std::isfinite(b.delayMs) && std::isfinite(b.input)
                    && std::isfinite(b.quality));
        EXPECT_TRUE(b.pan >= -1.0f && b.pan <= 1.0f);
        EXPECT_TRUE(b.delayMs >= 0.0f && b.delayMs <= 20.0f);
    }
}

/** Every file below `root`, except the data folder and the test's own inputs. */
juce::StringArray strayFiles(const juce::File& root, const juce::File& inputs)
{
    juce::StringArray stray;
    for (const auto& entry :
         juce::RangedDirectoryIterator(root, true, "*", juce::File::findFiles | juce::File::findDirectories))
    {
        const auto& f = entry.getFile();
        // isAChildOf is false for the folder itself, hence the separate comparisons for equality.
        if (f.isAChildOf(tq::platform::dataFolder()) || f == tq::platform::dataFolder() || f == inputs
            || f.isAChildOf(inputs))
            continue;
        // The folders that lead down to the data folder have to exist and are no strays. Files
        // lying beside it in them are still reported.
        if (f.isDirectory() && tq::platform::dataFolder().isAChildOf(f))
            continue;
        // Only the folder itself is passed over; anything left inside it counts as a stray.
        if (f == root.getChildFile("tmp"))
            continue;
        stray.add(f.getFullPathName());
    }
    return stray;
}

TEST(HostileInput, EveryReaderRefusesOrDefaultsWithoutThrowing)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE(c.name);
        // A new home for each case, so a stray file is charged to the case that wrote it. It is
        // declared before the processors and therefore outlives them.
        TempHome home;
        const auto inputs = home.folder.getChildFile("inputs");
        inputs.createDirectory();
        const auto presetFile = inputs.getChildFile("hostile.tonq");
        const auto blockFile = inputs.getChildFile("hostile.tqblock");
        presetFile.replaceWithText(c.state);
        blockFile.replaceWithText(c.blockPreset);

        {
            // Each reader gets a processor of its own, loaded afresh, so nothing one reader leaves
            // behind can hide or cause a difference in the next.
            TonquaderProcessor p;
            load(p);
            const auto before = Snapshot::of(p);
            EXPECT_NO_THROW(restore(p, wrapText(c.state)));
            if (c.outcome == Outcome::refused)
                before.expectSame(p);
            expectSane(p);
        }
        {
            TonquaderProcessor p;
            load(p);
            const auto before = Snapshot::of(p);
            juce::String error;
            EXPECT_NO_THROW(p.loadPreset(presetFile, error));
            if (c.outcome == Outcome::refused)
            {
                // The message carries the file name without its folder.
                EXPECT_EQ(error, i18n::tr("Kein Tonquader-Preset: {0}", { "hostile.tonq" }));
                before.expectSame(p);
            }
            // Checked for both outcomes: even a preset that is read must not touch the view or the
            // MIDI map.
            EXPECT_EQ(p.view.browserRoot, before.browserRoot) << "a preset keeps the view";
            EXPECT_EQ(p.midiTarget[5].load(), before.midi5) << "a preset keeps the MIDI map";
            expectSane(p);
        }
        {
            TonquaderProcessor p;
            load(p);
            const auto before = Snapshot::of(p);
            juce::String error;
            // Starts as true, so a call that throws also fails the check for refused documents
            // below.
            bool applied = true;
            EXPECT_NO_THROW(applied = p.loadBlockPreset(3, blockFile, error));
            // A defaulted case may go either way, but an answer of false must always mean that
            // nothing changed and that the error is set.
            if (!applied)
            {
                EXPECT_EQ(error, i18n::tr("Block-Preset passt nicht zu diesem Block."));
                before.expectSame(p);
            }
            if (c.outcome == Outcome::refused)
            {
                EXPECT_FALSE(applied);
            }
            expectSane(p);
        }
        // The processors are gone by now, so files written during their destruction are found as
        // well. Joining the paths makes a failure print them.
        EXPECT_EQ(strayFiles(home.folder, inputs).joinIntoString("\n"), "") << "written outside the data folder";
    }
}

TEST(HostileInput, DocumentsOver256MiBAreRefusedUnread)
{
    TempHome home;
    TonquaderProcessor p;
    load(p);
    const auto before = Snapshot::of(p);

    // A wrapper that claims 300 MiB of text, whole in memory (zero pages, not touched).
    constexpr std::size_t size = 300u * 1024u * 1024u;
    juce::MemoryBlock huge(size, true);
    auto* bytes = static_cast<std::uint8_t*>(huge.getData());
    // The wrapper starts with two words of four bytes, and the length leaves those eight out:
    // 314,572,800 - 8 = 314,572,792, which still fits 32 bits.
    const std::uint32_t magic = 0x21324356, length = size - 8;
    std::memcpy(bytes, &magic, 4);
    std::memcpy(bytes + 4, &length, 4);
    std::memcpy(bytes + 8, "<Tonquader>", 11);
    restore(p, huge);
    before.expectSame(p);

    const auto big = home.folder.getChildFile("big.tonq");
    sparseFile(big, 300ll * 1024 * 1024);
    big.replaceWithText("<Tonquader><Chain/></Tonquader>");
    sparseFile(big.getSiblingFile("huge.tonq"), 300ll * 1024 * 1024);
    juce::String error;
    p.loadPreset(big.getSiblingFile("huge.tonq"), error);
    EXPECT_EQ(error, i18n::tr("Kein Tonquader-Preset: {0}", { "huge.tonq" }));
    sparseFile(big.getSiblingFile("huge.tqblock"), 300ll * 1024 * 1024);
    EXPECT_FALSE(p.loadBlockPreset(3, big.getSiblingFile("huge.tqblock"), error));
    before.expectSame(p);

    // Devices and pipes are no presets either.
    EXPECT_FALSE(p.loadBlockPreset(3, juce::File("/dev/zero"), error));
    // This device never reaches an end, so a reader that went on until the end of the file would
    // hang here instead of failing.
    p.loadPreset(juce::File("/dev/zero"), error);
    // The name "zero" shows that this call set the message and that it is not left over from
    // huge.tonq.
    EXPECT_EQ(error, i18n::tr("Kein Tonquader-Preset: {0}", { "zero" }));
    before.expectSame(p);
}
} // namespace

TEST(HostileInput, TextBetweenElementsIsNeverWrittenBack)
{
    const juce::String text("<Tonquader>x<Chain><Block slot=\"3\" type=\"amp\"/></Chain></Tonquader>");
    TempHome home;
    const auto file = home.folder.getChildFile("text.tonq");
    ASSERT_TRUE(file.replaceWithText("<Tonquader>x<Chain><Block/></Chain></Tonquader>\n", false, false, nullptr));
    // 48 is the length of the text with its line feed, so the file has no byte order mark and no
    // converted line ending.
    ASSERT_EQ(file.getSize(), 48);

    const auto expectNoText = [](TonquaderProcessor& p) {
        const auto state = stateOf(p);
        // Skips the eight header bytes and parses the text itself.
        const auto xml = juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8,
                                                               static_cast<int>(state.getSize()) - 8));
        ASSERT_NE(xml, nullptr);
        // getAllSubText gathers text from all levels; trim lets the whitespace of the layout pass.
        EXPECT_TRUE(xml->getAllSubText().trim().isEmpty());
    };
    {
        TonquaderProcessor p;
        juce::String error;
        p.loadPreset(file, error);
        expectNoText(p);
    }
    {
        TonquaderProcessor p;
        restore(p, wrapText(text));
        // Shows that the document was read. After a refusal the check for text would pass without
        // having tested anything.
        ASSERT_EQ(p.engine.chain.size(), 1u);
        EXPECT_EQ(p.engine.chain[0].slot, 3);
        expectNoText(p);
    }
}
