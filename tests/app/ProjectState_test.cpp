/*
 * Checks how a processor writes its state and reads it back. Most tests build a document or a
 * source processor, pass it through setStateInformation by way of wrap() and restore(), and
 * compare the resulting chain, globals, view and MIDI map with what was written or with the
 * defaults. The two looper tests also run audio, because there the live looper and the stored mode
 * have to be told apart. Order matters in them: audio is prepared before the state is restored,
 * and blocks must be played before the looper's state is read. The last test covers the text form
 * of binary data by itself.
 */
#include "app/ProjectState.h"

#include "BlockTestSupport.h"
#include "ProcessorRig.h"
#include "app/MemoryBlockText.h"
#include "app/TonquaderProcessor.h"
#include "engine/ChainEditing.h"
#include "engine/EffectParams.h"
#include "engine/FxResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
juce::MemoryBlock stateOf(TonquaderProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

// Reads the state back through JUCE's own decoder, which gives null when the header does not
// match; callers that expect a document check for that first.
std::unique_ptr<juce::XmlElement> documentOf(TonquaderProcessor& p)
{
    const auto data = stateOf(p);
    return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
}

/** Wraps an XML text the way the host hands states back. */
juce::MemoryBlock wrap(const juce::String& xml)
{
    // The text passes through the XML parser before it is packed, so this helper is for
    // well-formed documents only. Broken bytes are handed to setStateInformation directly.
    juce::MemoryBlock data;
    const auto element = juce::parseXML(xml);
    EXPECT_NE(element, nullptr);
    juce::AudioProcessor::copyXmlToBinary(*element, data);
    return data;
}

void restore(TonquaderProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
}

TEST(ProjectState, DocumentHoldsTheGlobalsThenTheChain)
{
    TonquaderProcessor p;
    const auto xml = documentOf(p);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Tonquader");
    int params = 0;
    for (auto* child : xml->getChildIterator())
        if (child->hasTagName("PARAM"))
            ++params;
    // A fixed count: adding or removing a global parameter changes the document and has to be
    // matched here.
    EXPECT_EQ(params, 18);
    auto* chain = xml->getChildByName("Chain");
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->getIntAttribute("eqVersion"), 2);
    EXPECT_EQ(chain->getStringAttribute("lowLatency"), "0");
    // A new processor starts with two blocks, the amplifier first.
    ASSERT_EQ(chain->getNumChildElements(), 2);
    auto* amp = chain->getChildElement(0);
    EXPECT_EQ(amp->getStringAttribute("type"), "amp");
    EXPECT_EQ(amp->getStringAttribute("on"), "1");
    // Fields that stand at their default, or that this block does not use, are left out of the
    // document. The round trip below shows the other half: invert and normalize appear once they
    // differ from the default.
    for (const auto* absent : { "invert", "normalize", "delayMs", "pan", "paramLayout", "m1", "plugin" })
        EXPECT_FALSE(amp->hasAttribute(absent)) << absent;
    EXPECT_TRUE(amp->hasAttribute("file"));
    // All eight bands are written although none was changed, and the last one carries its full set
    // of attributes.
    EXPECT_EQ(amp->getNumChildElements(), 8);
    EXPECT_EQ(amp->getChildElement(0)->getTagName(), "Band");
    for (const auto* key : { "on", "type", "freq", "gain", "q", "slope" })
        EXPECT_TRUE(amp->getChildElement(7)->hasAttribute(key)) << key;
}

TEST(ProjectState, ChainAndGlobalsSurviveARoundTrip)
{
    TonquaderProcessor source;
    // The values that follow differ from their defaults, so a field lost in writing or reading
    // shows up as a difference in sameBlock.
    auto amp = tq::test::record(3, tq::Amp, tq::Lane::BranchA);
    amp.invert = true;
    amp.normalize = false;
    amp.delayMs = 7.5f;
    amp.pan = -0.25f;
    amp.level = -6.0f;
    amp.paramLayout = "gain+tone";
    // An early and a late parameter, indices 0 and 11, so that a reader which stops after the
    // first few is noticed.
    amp.params[0] = 0.3f;
    amp.params[11] = 0.9f;
    amp.bands[2].on = true;
    amp.bands[2].gain = 4.5f;
    auto delay = tq::test::record(5, tq::Delay, tq::Lane::Back);
    const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Delay));
    // Reading fills in defaults for parameters a document lacks, so the source starts from the
    // same defaults. One parameter then goes to its minimum, a limit that clamping must leave as
    // it is.
    for (std::size_t i = 0; i < specs.size(); ++i)
        delay.params[i] = specs[i].def;
    delay.params[0] = specs[0].min;
    auto plugin = tq::test::record(9, tq::Plugin, tq::Lane::BranchB);
    // Markup inside an attribute: its brackets and quotes have to be escaped on writing and
    // restored on reading.
    plugin.plugin = "<PLUGIN name=\"x\"/>";
    source.engine.setChain({ amp, delay, plugin });
    source.parameters.getParameter("output")->setValueNotifyingHost(
        source.parameters.getParameter("output")->convertTo0to1(-7.0f));

    const auto xml = documentOf(source);
    auto* written = xml->getChildByName("Chain")->getChildElement(0);
    EXPECT_EQ(written->getStringAttribute("invert"), "1");
    EXPECT_EQ(written->getStringAttribute("normalize"), "0");

    TonquaderProcessor target;
    restore(target, stateOf(source));
    ASSERT_EQ(target.engine.chain.size(), source.engine.chain.size());
    for (std::size_t i = 0; i < source.engine.chain.size(); ++i)
        EXPECT_TRUE(tq::AmpEngine::sameBlock(source.engine.chain[i], target.engine.chain[i])) << "block " << i;
    // Index 2 of rawParams is the output level set above. The value went through the 0 to 1 range
    // and back, hence the tolerance.
    EXPECT_NEAR(target.rawParams[2]->load(), -7.0f, 1e-4f);
    EXPECT_EQ(target.view.selected, 3) << "the old selection is gone: the first block is selected";
}

TEST(ProjectState, ALooperRestoredWithoutItsTakeWaitsStoppedWhateverModeItWasSavedIn)
{
    // The take is no part of the state: a looper restored into another processor has none, and
    // the mode it was saved in is no press, so it neither records the input nor says it plays.
    const struct
    {
        const char* name;
        float stored;
    } cases[] = { { "saved while it played", 3.0f },
                  { "a mode that rounds to play", 2.6f },
                  { "saved while it recorded", 1.0f },
                  { "saved while it overdubbed", 2.0f },
                  { "saved stopped", 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TonquaderProcessor source;
        tq::test::prepareAudio(source);
        // addBlock returns the slot it chose, or a negative number when it adds nothing. The slot
        // is the key for setBlockFx and pressLooper, not the place in the chain.
        const int slot = source.engine.addBlock(tq::Looper, tq::Lane::Back, -1, -1);
        ASSERT_GE(slot, 0);
        // Parameter 0 is the looper's mode; 1 records. Ten blocks give the source a real take, so
        // the restored looper is empty because the take was not carried over and not because there
        // was none.
        source.setBlockFx(slot, 0, 1.0f);
        tq::test::playBlocks(source, 10);
        source.setBlockFx(slot, 0, c.stored);
        // One more block lets the audio side take up the stored mode before the state is saved.
        tq::test::playBlocks(source, 1);

        TonquaderProcessor target;
        tq::test::prepareAudio(target);
        restore(target, stateOf(source));
        // If the restored mode counted as a press, ten blocks would be enough to show it as
        // recorded samples or a changed state.
        tq::test::playBlocks(target, 10);
        // Translates the slot into an index of the chain, which the record below needs; controls
        // and fx are indexed by the slot itself.
        const int index = tq::chain::findSlot(target.engine.chain, slot);
        ASSERT_GE(index, 0);
        EXPECT_FLOAT_EQ(target.engine.chain[static_cast<std::size_t>(index)].params[0], 0.0f);
        // The record and the live control both have to be zero. If only the record were reset, the
        // audio side would still see the saved mode.
        EXPECT_FLOAT_EQ(target.engine.controls[static_cast<std::size_t>(slot)].params[0].load(), 0.0f);
        const auto& looper = target.engine.fx[static_cast<std::size_t>(slot)]->looper;
        EXPECT_EQ(looper.loopLength, 0) << "a restored looper has no take";
        EXPECT_EQ(looper.recordedLength, 0) << "nothing is recorded without a press";
        EXPECT_EQ(looper.state, tq::fx::Looper::stopped);
        EXPECT_EQ(target.chainView.looperState(slot), tq::fx::Looper::stopped) << "what the window shows";

        target.pressLooper(slot, 1);
        tq::test::playBlocks(target, 2);
        EXPECT_EQ(looper.state, tq::fx::Looper::recording);
        // Two blocks of 512 samples: recording began with the first block after the press and at
        // length zero.
        EXPECT_EQ(looper.recordedLength, 1024);
    }
}

TEST(ProjectState, ALooperThatStaysKeepsItsTakeThroughAStateSavedWhileItRecorded)
{
    // A state saved while the looper recorded or overdubbed, restored while the looper in the
    // same slot plays a take: the take stays as it is, and only a press records.
    const struct
    {
        const char* name;
        float saved;
        bool full; // the take filled the buffers and plays, its mode still "Aufnahme"
    } cases[] = { { "saved recording, restored while it plays", 1.0f, false },
                  { "saved overdubbing, restored while it plays", 2.0f, false },
                  { "saved recording, restored after a full take", 1.0f, true },
                  { "saved overdubbing, restored after a full take", 2.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TonquaderProcessor source;
        tq::test::prepareAudio(source);
        const int slot = source.engine.addBlock(tq::Looper, tq::Lane::Back, -1, -1);
        ASSERT_GE(slot, 0);
        source.setBlockFx(slot, 0, 1.0f);
        tq::test::playBlocks(source, 4);
        source.setBlockFx(slot, 0, c.saved);
        tq::test::playBlocks(source, 1);
        // Saved while the source is still in the mode under test. The target's own take is made
        // separately below.
        const auto saved = stateOf(source);

        TonquaderProcessor target;
        tq::test::prepareAudio(target);
        // The restored state addresses the looper by its slot, so the target's looper has to sit
        // in the same one.
        ASSERT_EQ(target.engine.addBlock(tq::Looper, tq::Lane::Back, -1, -1), slot);
        auto& looper = target.engine.fx[static_cast<std::size_t>(slot)]->looper;
        target.setBlockFx(slot, 0, 1.0f);
        tq::test::playBlocks(target, 10);
        // A full take ends by itself: with 100 samples left, the next block of 512 passes the
        // limit and the looper starts to play while its mode parameter still says 1. In the other
        // cases the mode is set to 3 to play.
        if (c.full)
            looper.recordedLength = looper.capacity() - 100; // stands 100 samples before the limit
        else
            target.setBlockFx(slot, 0, 3.0f);
        tq::test::playBlocks(target, 1);
        ASSERT_EQ(looper.state, tq::fx::Looper::playing);
        const int length = looper.loopLength;
        // A copy of the left channel up to the loop's end, to be compared after the restore.
        const std::vector<float> take(looper.bufferL.begin(), looper.bufferL.begin() + length);

        restore(target, saved);
        tq::test::playBlocks(target, 10);
        // Comes before the reads that follow: if the restore had replaced the looper, the
        // reference would no longer point to a living object.
        ASSERT_EQ(&target.engine.fx[static_cast<std::size_t>(slot)]->looper, &looper) << "the same looper";
        EXPECT_EQ(looper.state, tq::fx::Looper::playing);
        EXPECT_EQ(target.chainView.looperState(slot), tq::fx::Looper::playing);
        // An assertion, because the comparison below runs over the length of the old take.
        ASSERT_EQ(looper.loopLength, length);
        EXPECT_TRUE(std::equal(take.begin(), take.end(), looper.bufferL.begin())) << "the take is unchanged";

        target.pressLooper(slot, 1);
        tq::test::playBlocks(target, 2);
        EXPECT_EQ(looper.state, tq::fx::Looper::recording);
        // 1024 is two blocks again, so the press began a new take and did not add to the old one.
        EXPECT_EQ(looper.recordedLength, 1024);
    }
}

TEST(ProjectState, ReadingAppliesDefaultsAndLimits)
{
    TonquaderProcessor p;
    // Slot 4 breaks numeric limits and carries a file it cannot use, slot 6 has an unknown type,
    // slot 7 a relative path and slot 8 a plug-in state with a negative size. All four blocks must
    // survive with repaired fields.
    restore(p, wrap(R"(<Tonquader>
      <Chain eqVersion="2">
        <Block slot="4" type="delay" lane="7" delayMs="-3" pan="5" file="/etc/hostname" fx_mix="99"/>
        <Block slot="6" type="nonsense" eqSimple="0"><Band on="1" type="9" freq="300"/></Block>
        <Block slot="7" type="cab" file="relative/cab.wav" t3kTitle="Catalogue cab"/>
        <Block slot="8" type="plugin" pluginState="-1.AB"/>
      </Chain></Tonquader>)"));
    const auto& chain = p.engine.chain;
    ASSERT_EQ(chain.size(), 4u);
    // Returns a copy and expects the slot to exist; it does not check for a missing one.
    const auto find = [&chain](int slot) {
        return *std::find_if(chain.begin(), chain.end(), [slot](const tq::BlockDesc& b) { return b.slot == slot; });
    };

    const auto delay = find(4);
    EXPECT_EQ(delay.lane, tq::Lane::Back);
    EXPECT_EQ(delay.delayMs, 0.0f);
    EXPECT_EQ(delay.pan, 1.0f);
    EXPECT_TRUE(delay.file.isEmpty()) << "a delay block ignores a file";
    EXPECT_FALSE(delay.eqOn) << "effects have no block equaliser";
    const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Delay));
    // The document writes parameter keys with "fx_" in front, the specs hold them without it. Only
    // mix was given, and its 99 ends at the maximum; the others take their defaults.
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (juce::String(specs[i].key) != "mix")
            EXPECT_EQ(delay.params[i], specs[i].def) << specs[i].key;
        else
            EXPECT_EQ(delay.params[i], specs[i].max) << "clamped";

    const auto eqBlock = find(6);
    // An unknown type does not drop the block: it becomes an equaliser and keeps its other fields.
    EXPECT_EQ(eqBlock.type, tq::Eq);
    EXPECT_FALSE(eqBlock.eqSimple);
    // The band's type 9 is beyond the last one and is limited to 6, while its frequency of 300 is
    // kept.
    EXPECT_EQ(eqBlock.bands[0].type, 6);
    EXPECT_EQ(eqBlock.bands[0].freq, 300.0f);
    EXPECT_EQ(eqBlock.bands[7].type, 4) << "bands without a child keep the read layout";
    EXPECT_EQ(eqBlock.bands[7].freq, 9000.0f);

    const auto cab = find(7);
    EXPECT_TRUE(cab.file.isEmpty()) << "a relative path is never used directly";
    // The path is kept as text with the title, so the block still knows which file it lacks.
    EXPECT_EQ(cab.missingFile, "relative/cab.wav");
    EXPECT_EQ(cab.missingTitle, "Catalogue cab");

    EXPECT_EQ(find(8).pluginState.getSize(), 0u) << "a damaged plug-in state is dropped, not trusted";
}

TEST(ProjectState, OldProjectsMoveActiveBlockEqualisersIntoEqualiserBlocks)
{
    TonquaderProcessor p;
    restore(p, wrap(R"(<Tonquader><Chain eqVersion="1">
        <Block slot="0" type="amp"/>
        <Block slot="1" type="cab"><Band on="1" type="0" gain="3"/></Block>
        <Block slot="3" type="delay"/>
      </Chain></Tonquader>)"));
    const auto& chain = p.engine.chain;
    // Three blocks were written and four come back. Only the cabinet had a band switched on, so it
    // alone gets an equaliser block, placed right behind it.
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[0].type, tq::Amp);
    // Without an active band nothing is moved, and the amplifier's own equaliser takes the simple
    // layout.
    EXPECT_TRUE(chain[0].eqSimple);
    EXPECT_EQ(chain[0].bands[0].type, 1) << "simple layout";
    EXPECT_EQ(chain[1].type, tq::Cab);
    EXPECT_TRUE(chain[1].eqSimple);
    EXPECT_EQ(chain[1].bands[3].type, 2);
    EXPECT_EQ(chain[2].type, tq::Eq);
    // Slots 0, 1 and 3 are taken, which leaves 2. The new block's position in the chain comes from
    // the cabinet, not from this number.
    EXPECT_EQ(chain[2].slot, 2) << "the smallest free slot";
    EXPECT_TRUE(chain[2].bands[0].on);
    EXPECT_EQ(chain[2].bands[0].gain, 3.0f);
    EXPECT_TRUE(chain[2].eqSimple) << "the new block has every default";
}

TEST(ProjectState, DamagedDataChangesNothing)
{
    TonquaderProcessor p;
    const auto before = p.engine.chain;
    const char junk[] = "not a state at all";
    // Three kinds of damage in a row: bytes without a header, a proper wrapper around the wrong
    // root, and no data at all. One comparison at the end covers them, since none may change the
    // chain.
    p.setStateInformation(junk, sizeof(junk));
    restore(p, wrap("<Other><Chain/></Other>"));
    p.setStateInformation(nullptr, 0);
    ASSERT_EQ(p.engine.chain.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(tq::AmpEngine::sameBlock(before[i], p.engine.chain[i]));
}

TEST(ProjectState, NonFiniteGlobalsFromADamagedStateGiveFiniteAudio)
{
    tq::test::ProcessorRig rig;
    restore(*rig.processor, wrap(R"(<Tonquader>
        <PARAM id="pan" value="nan"/><PARAM id="panA" value="nan"/><PARAM id="output" value="inf"/>
        <PARAM id="limiter" value="nan"/><PARAM id="gate" value="nan"/>
        <Chain eqVersion="2"/></Tonquader>)"));
    // Checks every global, including those the document does not name.
    for (std::size_t i = 0; i < rig.processor->rawParams.size(); ++i)
        EXPECT_TRUE(std::isfinite(rig.processor->rawParams[i]->load())) << i;
    EXPECT_NEAR(rig.processor->rawParams[10]->load(), 0.0f, 1e-6f) << "pan takes its default";
    // The chain is empty, so the eight blocks of 512 samples are shaped by the globals alone.
    const auto out = rig.run({ tq::test::sine(4096) }, 512);
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_TRUE(std::isfinite(v));
    // Silence would be finite too, so the signal has to be there. At sample 1000 the 440 Hz input
    // is 9.17 periods in, at about 0.43 and far from a zero crossing.
    EXPECT_GT(std::abs(out[0][1000]), 0.0f);
}

TEST(ProjectState, NonFiniteNumbersReadAsIfTheFieldWereMissing)
{
    // The starting document gives a value to every field under test. Each round then damages one
    // of them in one copy and removes the same one from another.
    const auto document = juce::parseXML(R"(<Tonquader>
      <Chain eqVersion="2">
        <Block slot="2" type="delay" lane="3" level="-3" quality="0.5" input="2" delayMs="4" pan="0.25" eqLevel="1"
               fx_time="300" fx_mix="0.4"><Band on="1" type="2" freq="300" gain="2" q="1.5" slope="2"/></Block>
        <Block slot="3" type="amp" paramLayout="drive" m1="0.7"/>
      </Chain>
      <View selected="3" tunerA4="442" t3kList="2" browserTab="1" scale="1.25"/>
      <Midi><Map cc="7" param="b3_level" lo="10" hi="100"/></Midi></Tonquader>)");
    ASSERT_NE(document, nullptr);
    struct Field
    {
        const char* path; // child tags from the root, '/' between them
        const char* attribute;
    };
    const Field fields[] = { { "Chain", "eqVersion" },
                             { "Chain/Block", "slot" },
                             { "Chain/Block", "lane" },
                             { "Chain/Block", "level" },
                             { "Chain/Block", "quality" },
                             { "Chain/Block", "input" },
                             { "Chain/Block", "delayMs" },
                             { "Chain/Block", "pan" },
                             { "Chain/Block", "eqLevel" },
                             { "Chain/Block", "fx_time" },
                             { "Chain/Block", "fx_mix" },
                             { "Chain/Block/Band", "type" },
                             { "Chain/Block/Band", "freq" },
                             { "Chain/Block/Band", "gain" },
                             { "Chain/Block/Band", "q" },
                             { "Chain/Block/Band", "slope" },
                             { "View", "selected" },
                             { "View", "tunerA4" },
                             { "View", "t3kList" },
                             { "View", "browserTab" },
                             { "View", "scale" },
                             { "Midi/Map", "cc" },
                             { "Midi/Map", "lo" },
                             { "Midi/Map", "hi" } };
    // Follows the tags from the root and takes the first child of each name, so "Chain/Block"
    // means the delay in slot 2, not the amplifier. A null value removes the attribute.
    const auto stateWith = [&document](const Field& field, const char* value) {
        // A deep copy, so the damage from one round does not reach the next.
        juce::XmlElement copy(*document);
        auto* element = &copy;
        for (const auto& tag : juce::StringArray::fromTokens(field.path, "/", ""))
            element = element->getChildByName(tag);
        if (value != nullptr)
            element->setAttribute(field.attribute, value);
        else
            element->removeAttribute(field.attribute);
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary(copy, data);
        return data;
    };

    // Both processors live through all 96 rounds, 24 fields with four values each. They receive
    // matching documents in the same order, so whatever one round leaves behind is the same in
    // both.
    TonquaderProcessor damaged, missing;
    for (const auto& field : fields)
        for (const char* value : { "nan", "inf", "-inf", "1e39" })
        {
            // Of the four values, 1e39 is finite as a double but above the largest float, about
            // 3.4e38. It becomes infinite only when it is narrowed, so a check made before that
            // would miss it.
            SCOPED_TRACE(juce::String(field.path) + " " + field.attribute + "=" + value);
            restore(damaged, stateWith(field, value));
            restore(missing, stateWith(field, nullptr));
            ASSERT_EQ(damaged.engine.chain.size(), missing.engine.chain.size());
            for (std::size_t i = 0; i < missing.engine.chain.size(); ++i)
                EXPECT_TRUE(tq::AmpEngine::sameBlock(damaged.engine.chain[i], missing.engine.chain[i]))
                    << "block " << i;
            EXPECT_EQ(damaged.view.selected, missing.view.selected);
            EXPECT_EQ(damaged.view.tunerA4, missing.view.tunerA4);
            EXPECT_EQ(damaged.view.t3kList, missing.view.t3kList);
            EXPECT_EQ(damaged.view.browserTab, missing.view.browserTab);
            EXPECT_EQ(damaged.view.scale, missing.view.scale);
            // All controllers are compared and not just number 7, because a damaged cc could put
            // the mapping on another one.
            for (std::size_t cc = 0; cc < damaged.midiTarget.size(); ++cc)
                EXPECT_EQ(damaged.midiTarget[cc].load(), missing.midiTarget[cc].load()) << "cc " << cc;
            EXPECT_EQ(damaged.midiLo[7].load(), missing.midiLo[7].load());
            EXPECT_EQ(damaged.midiHi[7].load(), missing.midiHi[7].load());
        }

    // The two that silenced a block or opened an effect all the way: their defaults.
    const auto delay = [&damaged]() -> const tq::BlockDesc& {
        // Searches again on each call, because every restore changes the chain and a reference
        // kept from before could be stale.
        return *std::find_if(damaged.engine.chain.begin(), damaged.engine.chain.end(),
                             [](const tq::BlockDesc& b) { return b.slot == 2; });
    };
    restore(damaged, stateWith({ "Chain/Block", "level" }, "nan"));
    // The default of 0, not the -3 the document held before.
    EXPECT_EQ(delay().level, 0.0f);
    restore(damaged, stateWith({ "Chain/Block", "fx_mix" }, "nan"));
    const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Delay));
    const auto mix = std::find_if(specs.begin(), specs.end(),
                                  [](const tq::fx::ParamSpec& spec) { return juce::String(spec.key) == "mix"; });
    // Has to hold before mix is dereferenced and before its distance from the start is used as the
    // parameter's index.
    ASSERT_NE(mix, specs.end());
    EXPECT_EQ(delay().params[static_cast<std::size_t>(mix - specs.begin())], mix->def);
}

TEST(MemoryBlockText, AcceptsOnlyWhatJuceWrites)
{
    juce::MemoryBlock block("hello world", 11);
    // The text is the byte count, a dot and then the data in characters of six bits each.
    const auto good = block.toBase64Encoding();
    EXPECT_TRUE(tq::isMemoryBlockText(good));
    juce::MemoryBlock decoded;
    ASSERT_TRUE(tq::decodeMemoryBlockText(good, decoded));
    EXPECT_EQ(decoded, block);
    // An empty block is valid: a count of zero with nothing after the dot.
    EXPECT_TRUE(tq::isMemoryBlockText("0."));

    // Each text breaks another rule: no count, a negative one, one far larger than the data, one
    // too large for 32 bits, or a character outside the alphabet. "3.AB$D" has the right length,
    // since three bytes take four characters, and fails only on the dollar sign.
    for (const auto* bad :
         { "", ".", "-1.AB", "100000000.ABCDEFGHIJKL", "11.ABC", "3.AB$D", "x.ABCD", "99999999999.A" })
    {
        EXPECT_FALSE(tq::isMemoryBlockText(bad)) << bad;
        EXPECT_FALSE(tq::decodeMemoryBlockText(bad, decoded)) << bad;
        // The block still holds "hello world" when the first bad text arrives, so a failed decode
        // must empty its target and not just leave it alone.
        EXPECT_EQ(decoded.getSize(), 0u);
    }
}
} // namespace
