// The one table of the forms Georgian text is stored in. Every list of forms (the command
// line's choices and help, the manual, the completion, the page's menus) is made from it, so a
// form is added as one row.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace telvaris {

// Academy is the other old 8-bit layout, GEORGIAN-ACADEMY: the letters from 0xC0 in the order
// of the alphabet with the archaic ones after them, not among them as in Dinamic text.
// NormalUtf8 is Normal text as editors save it today: the Latin letters of Normal text, every
// other character in UTF-8.
enum class Form { Normal, Dinamic, Unicode, Academy, NormalUtf8 };

// Which letters a form writes the Georgian alphabet with. A letter table goes with the character
// set of the form's other bytes where they are no UTF-8 (charsets.h): with a row's utf8 it says
// how the form's text is read and written, and the converter between two forms is made from
// their rows (convert.h).
enum class LetterTable {
    Latin,     // one ASCII letter each, as letters.h has them (a capital for seven), but not in
               // markup and code; beside Windows-1252
    GeoTimes,  // one byte of 0xC0..0xE4 each, the Geo_Times layout of letters.h; GEORGIAN-PS
    Academy,   // one byte of 0xC0..0xE0 each, in the order of the alphabet; GEORGIAN-ACADEMY
    Unicode,   // the Unicode letters themselves, Mkhedruli or Mtavruli: text is read as it is
};

struct FormRow {
    Form form;
    const char* name;   // as options, JSON and the page name it: "normal-utf8"
    const char* title;  // as sentences name it: "Normal in UTF-8"
    const char* about;  // what it is, in a line of help
    LetterTable letters;
    bool utf8;  // every other character is UTF-8 (else one byte, of the form's character set)
    // The name of the same letters with every other character in UTF-8, when the form has
    // such a variant: a form of its own, or (dinamic-utf8) a way its text is read only.
    const char* utf8Variant;
};

// clang-format off
inline constexpr std::array<FormRow, 5> kFormTable{{
    {Form::Normal, "normal", "Normal",
     "one Latin letter per Georgian letter, every other character Windows-1252",
     LetterTable::Latin, false, "normal-utf8"},
    {Form::Dinamic, "dinamic", "Dinamic",
     "the Geo_Times layout, one byte 0xC0-0xE4 per letter (GEORGIAN-PS)",
     LetterTable::GeoTimes, false, "dinamic-utf8"},
    {Form::Unicode, "unicode", "Unicode",
     "UTF-8 (UTF-16 is read too)",
     LetterTable::Unicode, true, ""},
    {Form::Academy, "academy", "Academy",
     "the other old layout, the letters in order from 0xC0 (GEORGIAN-ACADEMY)",
     LetterTable::Academy, false, ""},
    {Form::NormalUtf8, "normal-utf8", "Normal in UTF-8",
     "Normal letters, every other character UTF-8 (as editors save text today)",
     LetterTable::Latin, true, ""},
}};
// clang-format on

// Where a form's row stands in kFormTable, for tables made from it in its order.
constexpr std::size_t rowIndex(Form form) {
    for (std::size_t i = 0; i < kFormTable.size(); ++i) {
        if (kFormTable[i].form == form) {
            return i;
        }
    }
    return 0;
}

constexpr const FormRow& formRow(Form form) {
    return kFormTable[rowIndex(form)];
}

// "normal", "dinamic", "unicode", "academy", "normal-utf8".
constexpr const char* formName(Form form) {
    return formRow(form).name;
}
// "Normal", "Dinamic", "Unicode", "Academy", "Normal in UTF-8".
constexpr const char* formTitle(Form form) {
    return formRow(form).title;
}

// Whether a form's letters are bytes of an 8-bit form: what a legacy font's text can be in.
constexpr bool isEightBit(Form form) {
    return !formRow(form).utf8;
}

namespace detail {
// Whether name is known, in any case of its letters.
constexpr bool sameName(std::string_view name, std::string_view known) {
    if (name.size() != known.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c =
            name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != known[i]) {
            return false;
        }
    }
    return true;
}
}  // namespace detail

// The form of a name of kFormTable, in any case of letters.
constexpr std::optional<Form> parseForm(std::string_view name) {
    for (const FormRow& row : kFormTable) {
        if (detail::sameName(name, row.name)) {
            return row.form;
        }
    }
    return std::nullopt;
}

// What an input named by a form's name, or by a UTF-8 variant that is no form of its own
// (dinamic-utf8), is in.
struct NamedInput {
    Form form;
    bool misreadUtf8 = false;  // the form's bytes read as Windows-1252 and saved as UTF-8
};

// Whether a form's text may come misread as Windows-1252 and saved as UTF-8, to be mended on the
// way in: its UTF-8 variant is no form of its own but a way its text is read (dinamic-utf8).
constexpr bool readsMisread(const FormRow& row) {
    return *row.utf8Variant != '\0' && !parseForm(row.utf8Variant);
}

constexpr std::optional<NamedInput> parseInputForm(std::string_view name) {
    if (const auto form = parseForm(name)) {
        return NamedInput{*form};
    }
    for (const FormRow& row : kFormTable) {
        if (readsMisread(row) && detail::sameName(name, row.utf8Variant)) {
            return NamedInput{row.form, true};
        }
    }
    return std::nullopt;
}

}  // namespace telvaris
