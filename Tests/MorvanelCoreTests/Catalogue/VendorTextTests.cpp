#include "MorvanelCore/Catalogue/VendorText.h"

#include <gtest/gtest.h>

using namespace morvanel;

namespace {

using Expect = std::optional<std::string>;

} // namespace

TEST(VendorText, CleanRemovesLegalFormsRepeatedly) {
    const std::vector<std::pair<std::optional<std::string>, Expect>> cases{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"Acme Audio GmbH & Co. KG", "Acme Audio"},
        {"Acme Audio GmbH", "Acme Audio"},
        {"Foo, Inc.", "Foo"},
        {"Foo,Inc.", "Foo"},
        {"Foo Inc", "Foo"},
        {"Foo Ltd. Co.", "Foo"}, // two passes
        {"Foo LLC, Ltd", "Foo"},
        {"  Foo Sp. z o.o.  ", "Foo"}, // a suffix with spaces in it
        {"Foo S.A.R.L.", "Foo"},
        {"Foo Pty Ltd", "Foo"},
        {"AS", "AS"},       // no separator before the suffix
        {"Atlas", "Atlas"}, // ends in "as" without a separator
        {"Bass AS", "Bass"},
        {"Studio Incorporated", "Studio"},
        {", Inc", std::nullopt},
        {"Inc", "Inc"},
        {"Foo Inc.\n", "Foo"},
        {"Ärzte Audio GMBH", "Ärzte Audio"},
        {"Foo Corporate", "Foo Corporate"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("<absent>"));
        EXPECT_EQ(VendorText::clean(text), expected);
    }
}

TEST(VendorText, TheSuffixTableKeepsItsOrder) {
    // Longer forms must be tried before the shorter ones they end with.
    ASSERT_EQ(VendorText::legalSuffixes.size(), 48u);
    EXPECT_EQ(VendorText::legalSuffixes.front(), "gmbh & co. kg");
    EXPECT_EQ(VendorText::legalSuffixes.back(), "pvt");
    EXPECT_EQ(VendorText::domainNoise().size(), 30u);
}

TEST(VendorText, ReadsTheOwnerOfACopyrightLine) {
    const std::vector<std::pair<std::optional<std::string>, Expect>> cases{
        {std::nullopt, std::nullopt},
        {"(c) 2019\u20132023 Acme Audio Ltd. All rights reserved.", "Acme Audio"}, // stops at the first "."
        {"(c) 2020 by Foo Bar, all rights reserved", "Foo Bar"},
        {"Copyright \u00A9 2018 - 2024 Foo Bar GmbH", "Foo Bar"},
        {"COPYRIGHT (C) 2001 Foo Bar", "Foo Bar"},
        {"Synth 1.2, Copyright 2022 Foo Bar\nSecond line", "Foo Bar"},
        {"\u00A9 Foo Bar All Rights Reserved", "Foo Bar"},
        {"\u00A9 2021 Audio", std::nullopt},   // a noise word
        {"\u00A9 2021 Plug-In", std::nullopt}, // a noise word by its fold key
        {"\u00A9 2021 4Front", std::nullopt},  // first character not a letter
        {"\u00A9 X", std::nullopt},            // one character
        {"\u00A9 2021", std::nullopt},         // nothing after the year
        {"No notice here", std::nullopt},
        {"(c) 2020 Foo Inc, All Rights Reserved", "Foo"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("<absent>"));
        EXPECT_EQ(VendorText::fromCopyright(text), expected);
    }
}

TEST(VendorText, ReadsTheOrganisationOfACertificateSummary) {
    const std::vector<std::pair<std::string, Expect>> cases{
        {"Developer ID Application: Foo Bar Ltd (AB12CD34EF)", "Foo Bar"},
        {"Developer ID Application: Foo Bar (ab12cd34ef)", "Foo Bar (ab12cd34ef)"}, // lower case: not a team
        {"Developer ID Application: Foo Bar (AB12CD34E)", "Foo Bar (AB12CD34E)"},   // nine characters
        {"Apple Development: Foo: Bar Inc. (AB12CD34EF)", "Foo: Bar"},              // the first ":" splits
        {"Foo Bar Ltd", std::nullopt},
        {"Developer ID Application:   ", std::nullopt},
        {"Developer ID Application: (AB12CD34EF)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(VendorText::fromCertificateSummary(text), expected);
    }
}

TEST(VendorText, TakesTheCompanyTokenOfABundleIdentifier) {
    const std::vector<std::pair<std::optional<std::string>, Expect>> cases{
        {std::nullopt, std::nullopt},
        {"com.acme.synth", "acme"},
        {"COM.Acme.Synth", "acme"},
        {"com.audio.plugins.synth", std::nullopt}, // every piece before the last is noise
        {"acme.synth", std::nullopt},              // two pieces
        {"com..acme", std::nullopt},               // empty pieces are dropped
        {"com.yourcompany.myplugin", std::nullopt},
        {"de.foo bar.baz.synth", "baz"}, // a piece with a space is skipped
        {"audio.vst3.acme.synth.vst3", "acme"},
        {"com.acme.synth.", "acme"},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id.value_or("<absent>"));
        EXPECT_EQ(VendorText::domainToken(id), expected);
    }
}

TEST(VendorText, HostileCopyrightTextEndsQuickly) {
    // Runs of white space make the rights clause search quadratic; the search is bounded in time.
    const std::string text = "\u00A9 A" + std::string(200000, ' ') + "x";
    const auto owner = VendorText::fromCopyright(text);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->front(), 'A');
}

TEST(VendorText, AHostileStackOfLegalFormsIsCutOnlySoFar) {
    // Each removal is a pass over the text; thousands of stacked forms would make cleaning quadratic.
    const auto stacked = [](int count) {
        std::string text = "Foo";
        for (int n = 0; n < count; ++n) text += " Inc";
        return text;
    };
    EXPECT_EQ(VendorText::clean(stacked(VendorText::kMaxRemovedLegalForms)), "Foo");
    EXPECT_EQ(VendorText::clean(stacked(5000)), stacked(5000 - VendorText::kMaxRemovedLegalForms));
}
