#include "core/fonts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace telvaris {
namespace {

struct NameCase {
    std::string_view name;
    std::optional<Form> form;  // nullopt: not a known family
    bool capitals;
};

TEST(FontFamilies, NamesAreMatchedWhateverTheirCaseAndWordJoins) {
    const NameCase cases[] = {
        {"Geo_Times", Form::Dinamic, false},
        {"Geo Times", Form::Dinamic, false},
        {"geo-times", Form::Dinamic, false},
        {"GEO_TIMES", Form::Dinamic, false},
        {"GeoTimes", Form::Dinamic, false},  // a capital starts the next word
        {"Geo_Arial", Form::Dinamic, false},
        {"Geo_Courier Bold", Form::Dinamic, false},
        {"AcadNusx", Form::Normal, false},
        {"Acad Nusx", Form::Normal, false},
        {"acadnusx", Form::Normal, false},
        {"LitNusx", Form::Normal, false},
        {"AcadMtavr", Form::Normal, true},
        {"Lit_Mtavr", Form::Normal, true},
        // Latin fonts whose names begin like a family's must stay unknown.
        {"Georgia", std::nullopt, false},
        {"Geometric Sans", std::nullopt, false},
        {"geography", std::nullopt, false},
        {"Geo Sans Light", std::nullopt, false},  // a family is known by its whole name
        {"Geo", std::nullopt, false},
        {"Arial", std::nullopt, false},
        {"AcadNusxy", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto family = knownFontFamily(c.name);
        ASSERT_EQ(family.has_value(), c.form.has_value());
        if (family) {
            EXPECT_EQ(family->form, *c.form);
            EXPECT_EQ(family->capitals, c.capitals);
        }
    }
}

TEST(FontFamilies, SameFontNameFoldsCaseAndJoinsOnly) {
    EXPECT_TRUE(sameFontName("Geo_Times", "geo times"));
    EXPECT_TRUE(sameFontName("Times New Roman", "times_new-roman"));
    EXPECT_FALSE(sameFontName("Geo_Times", "Geo_Times2"));
    // Bytes above ASCII are compared as they are, not folded through a locale.
    EXPECT_FALSE(sameFontName("\xC0", "\xE0"));
}

}  // namespace
}  // namespace telvaris
