#pragma once

// Crafted XML that JUCE's parser reads far deeper than a plain scan of the text counts, or expands without
// end: each would exhaust the reading thread's stack. Plain strings, so that the CLAP host's tests (no JUCE)
// share them. A session or preset around a form holds its own values too, so a form taken would show.

#include <string>
#include <vector>

namespace CraftedXml
{
    struct Form
    {
        const char* name;
        std::string prolog;       ///< after any XML declaration, before the root
        std::string attributes;   ///< inside the root's start tag, after its name
        std::string content;      ///< inside the root
    };

    inline std::string repeated (const std::string& unit, size_t times)
    {
        std::string text;
        text.reserve (unit.size() * times);

        for (size_t i = 0; i < times; ++i)
            text += unit;

        return text;
    }

    /** Every form, its repeated parts sized to fit within `budget` bytes. */
    inline std::vector<Form> forms (size_t budget)
    {
        const auto fill = [budget] (const std::string& unit) { return repeated (unit, budget / unit.size()); };
        const std::string selfEntity = "<!DOCTYPE ORVELRC [<!ENTITY e \"x&e;\">]>";

        return {
            { "a comment inside a start tag",                  {}, {}, fill ("<a<!--/>-->>") },
            { "a processing instruction inside a start tag",   {}, {}, fill ("<a<?x /?>>") },
            { "a comment holding a CDATA opener inside a tag", {}, {}, fill ("<a<!--<![CDATA[/>-->>") },
            { "CDATA, then an instruction inside a tag",       {}, {}, fill ("<![CDATA[x]]><a<?x /?>>") },
            { "an entity expanding into elements",
              "<!DOCTYPE ORVELRC [<!ENTITY e \"" + fill ("<a>") + "\">]>", {}, "&e;" },
            { "a self-referencing entity",                     selfEntity, {}, "&e;" },
            { "a self-referencing entity in an attribute",     selfEntity, " x=\"&e;\"", {} },
            { "a self-referencing entity between a comment and CDATA",
              selfEntity, {}, "<!-- c -->&e;<![CDATA[ ]]>" },
            { "a DTD with a closing bracket inside a comment",
              "<!DOCTYPE ORVELRC [<!ENTITY e \"x&e;\"><!-- ] -->]>", {}, "&e;" },
        };
    }
} // namespace CraftedXml
