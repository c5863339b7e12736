// A change of language reaches every text of the window: after switching, the window shows
// what a window built in the new language shows, and no text of the old language is left,
// in the panels on view and in those that are not.
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "base/I18nTable.h"
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/window/StandaloneContent.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using tq::test::add;

/** Every text a component tree shows or offers (labels, button texts, tooltips, combo box
    items, value texts, text the window paints itself), keyed by where it sits. Panels out of
    view count too: they show their texts when they come into view. */
std::map<std::string, juce::String> textsOf(juce::Component& root)
{
    std::map<std::string, juce::String> texts;
    std::function<void(juce::Component&, const std::string&)> visit = [&](juce::Component& c, const std::string& at) {
        const auto put = [&](const char* what, const juce::String& text) {
            if (text.trim().isNotEmpty())
                texts[at + "." + what] = text;
        };
        if (auto* label = dynamic_cast<juce::Label*>(&c))
            put("text", label->getText());
        if (auto* button = dynamic_cast<juce::Button*>(&c))
            put("text", button->getButtonText());
        if (auto* tip = dynamic_cast<juce::TooltipClient*>(&c))
            put("tooltip", tip->getTooltip());
        if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
        {
            put("text", box->getText());
            put("empty", box->getTextWhenNothingSelected());
            for (int i = 0; i < box->getNumItems(); ++i)
                put(("item" + std::to_string(i)).c_str(), box->getItemText(i));
        }
        if (auto* slider = dynamic_cast<juce::Slider*>(&c))
            put("value", slider->getTextFromValue(slider->getValue()));
        if (auto* editor = dynamic_cast<juce::TextEditor*>(&c))
            put("empty", editor->getTextToShowWhenEmpty());
        if (auto* card = dynamic_cast<SlotView*>(&c))
        {
            put("title", card->title);
            put("lines", card->lines.joinIntoString("\n"));
        }
        if (auto* canvas = dynamic_cast<TonquaderEditor::Content*>(&c))
        {
            put("status", canvas->statusText);
            put("card", canvas->cardCaption);
            put("panel", canvas->panelCaption);
        }
        put("title", c.getTitle());
        put("help", c.getHelpText());
        // The window's canvas holds every panel, also those out of view; inside a panel, a
        // hidden control is one the panel does not use now, and it sets its texts before
        // showing it again.
        const bool holdsPanels =
            dynamic_cast<TonquaderEditor::Content*>(&c) != nullptr || dynamic_cast<StandaloneContent*>(&c) != nullptr;
        int index = 0;
        for (auto* child : c.getChildren())
            if (holdsPanels || child->isVisible())
                visit(*child, at + "/" + typeid(*child).name() + "#" + std::to_string(index++));
    };
    visit(root, typeid(root).name());
    return texts;
}

/** The translation table as lookups: each text (and its caption form) to the languages whose
    column holds it, and the texts with placeholders as patterns. */
class TableTexts
{
public:
    TableTexts()
    {
        using i18n::detail::table;
        for (std::size_t r = 0; r < i18n::detail::tableSize; ++r)
            for (int lang = 0; lang < 7; ++lang)
            {
                const auto text = juce::String::fromUTF8(table[r].text[lang]);
                if (text.contains("{0}"))
                {
                    addPattern(text, lang);
                    continue;
                }
                exact[text] |= 1 << lang;
                exact[TonquaderEditor::upper(text)] |= 1 << lang;
            }
    }

    /** The languages a text (or a piece of it between joining marks) belongs to. */
    int languagesOf(const juce::String& text) const
    {
        int found = 0;
        for (const auto& piece : pieces(text))
        {
            if (const auto it = exact.find(piece); it != exact.end())
                found |= it->second;
            for (const auto& p : patterns)
                if (p.matches(piece))
                    found |= 1 << p.lang;
        }
        return found;
    }

    /** True when a text belongs to another language's column and to none of `lang`'s. */
    bool isLeftOver(const juce::String& text, i18n::Lang lang) const
    {
        const int own = 1 << int(lang);
        bool leftOver = false;
        for (const auto& piece : pieces(text))
        {
            const int found = languagesOf(piece);
            leftOver = leftOver || (found != 0 && (found & own) == 0);
        }
        return leftOver;
    }

private:
    struct Pattern
    {
        juce::StringArray parts; // the literal text around and between the placeholders
        int lang = 0;

        bool matches(const juce::String& text) const
        {
            if (!text.startsWith(parts[0]) || !text.endsWith(parts[parts.size() - 1]))
                return false;
            int at = parts[0].length();
            for (int i = 1; i + 1 < parts.size(); ++i)
            {
                at = text.indexOf(at, parts[i]);
                if (at < 0)
                    return false;
                at += parts[i].length();
            }
            return at <= text.length() - parts[parts.size() - 1].length();
        }
    };

    void addPattern(const juce::String& text, int lang)
    {
        Pattern p;
        p.lang = lang;
        auto rest = text;
        int letters = 0;
        while (rest.isNotEmpty())
        {
            const int open = rest.indexOfChar('{');
            const int close = open >= 0 ? rest.indexOfChar(open, '}') : -1;
            if (open < 0 || close < 0)
            {
                p.parts.add(rest);
                rest = {};
                break;
            }
            p.parts.add(rest.substring(0, open));
            rest = rest.substring(close + 1);
            if (rest.isEmpty())
                p.parts.add({});
        }
        for (const auto& part : p.parts)
            for (auto ch = part.getCharPointer(); !ch.isEmpty();)
                letters += juce::CharacterFunctions::isLetter(ch.getAndAdvance()) ? 1 : 0;
        // A pattern of little more than a placeholder fits any text.
        if (letters >= 4)
            patterns.push_back(p);
    }

    /** The whole text and the pieces the window joins texts with. */
    static juce::StringArray pieces(const juce::String& text)
    {
        juce::StringArray out { text };
        for (const auto& line : juce::StringArray::fromLines(text))
            for (const char* mark : { " \xe2\x80\x93 ", " \xc2\xb7 " })
            {
                const auto joint = juce::String::fromUTF8(mark);
                for (auto rest = line; rest.isNotEmpty();)
                {
                    out.addIfNotAlreadyThere(rest.upToFirstOccurrenceOf(joint, false, false).trim());
                    rest = rest.fromFirstOccurrenceOf(joint, false, false);
                }
            }
        out.removeEmptyStrings();
        return out;
    }

    std::map<juce::String, int> exact;
    std::vector<Pattern> patterns;
};

/** Every block type once, and a plug-in block whose plug-in this computer lacks. */
std::vector<int> addEveryBlock(TonquaderProcessor& processor)
{
    processor.engine.setChain({});
    std::vector<int> slots;
    for (int type = 0; type < tq::kBlockTypeCount; ++type)
        slots.push_back(add(processor, tq::BlockType(type), type % 2 == 0 ? tq::Front : tq::BranchA));
    const int missing = add(processor, tq::Plugin, tq::Back);
    for (auto& b : processor.engine.chain)
        if (b.slot == missing)
            b.plugin = "<PLUGIN name=\"Nowhere\" format=\"LV2\"/>";
    slots.push_back(missing);
    return slots;
}

enum class Side
{
    closed,
    files,
    catalogue
};

/** Brings the parts of the window into being that appear on demand: the side panel on a tab
    (each side panel starts a thread, so only some rounds open it), the tuner, and the plug-in
    panel's scan summary. */
void openEverything(TonquaderEditor& editor, Side side)
{
    editor.audioProcessor.view.browserTab = side == Side::catalogue;
    editor.setBrowserOpen(side != Side::closed);
    editor.setTunerOpen(true);
    editor.pluginPanel.scanFinished({ "Probe" });
}

struct Language
{
    explicit Language(i18n::Lang lang) { i18n::setPreference(i18n::code(lang)); }
    ~Language() { i18n::setPreference("de"); }
};
} // namespace

TEST(WindowLanguage, ASwitchLeavesNoTextOfTheOldLanguageAndMatchesAWindowBuiltInTheNew)
{
    const TableTexts table;
    const Language german(i18n::Lang::de);
    TonquaderProcessor processor;
    const auto slots = addEveryBlock(processor);
    juce::Value mute(true);
    StandaloneContent window(processor, mute, {});
    auto& editor = *dynamic_cast<TonquaderEditor*>(window.getEditor());

    // Each block's card and panel through all seven languages in turn (German again at the
    // end), the first two with the side panel open on either tab.
    std::vector<i18n::Lang> order(i18n::allLanguages.begin() + 1, i18n::allLanguages.end());
    order.push_back(i18n::Lang::de);
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        processor.view.selected = slots[s];
        editor.refresh();
        const Side side = s == 0 ? Side::files : s == 1 ? Side::catalogue : Side::closed;
        openEverything(editor, side);
        for (const auto lang : order)
        {
            i18n::setPreference(i18n::code(lang));
            i18n::changes().dispatchPendingMessages(); // the window hears of it as from the menu
            SCOPED_TRACE("block " + juce::String(s) + " in " + i18n::code(lang));
            const auto switched = textsOf(window);
            for (const auto& [at, text] : switched)
                EXPECT_FALSE(table.isLeftOver(text, lang)) << at << ": \"" << text << "\"";

            // The same processor in a window built in this language.
            TonquaderEditor fresh(processor);
            StandaloneContent::Notice notice;
            openEverything(fresh, side);
            fresh.refresh();
            editor.refresh();
            auto built = textsOf(fresh);
            for (const auto& [at, text] : textsOf(notice))
                built[at] = text;
            auto shown = textsOf(editor);
            for (const auto& [at, text] : textsOf(window.notice))
                shown[at] = text;
            for (const auto& [at, text] : built)
            {
                const auto it = shown.find(at);
                EXPECT_TRUE(it != shown.end() && it->second == text)
                    << at << ": built \"" << text << "\", switched \""
                    << (it != shown.end() ? it->second : juce::String("(none)")) << "\"";
            }
            for (const auto& [at, text] : shown)
                EXPECT_TRUE(built.count(at) > 0) << at << ": switched \"" << text << "\", built (none)";
        }
    }
}
