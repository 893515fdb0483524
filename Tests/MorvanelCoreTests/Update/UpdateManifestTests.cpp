/*
 * Checks how the update manifest is read from JSON and written back. A table of texts goes through
 * decode, which gives either a whole manifest or nothing plus an error text. The writing test then
 * pins the exact bytes of encode and feeds them back through decode, so both directions have to
 * agree on key names, types and the treatment of absent notes.
 */
#include "MorvanelCore/Update/UpdateManifest.h"

#include <gtest/gtest.h>

using namespace morvanel;

TEST(UpdateManifest, ReadsLatestJsonWithItsTypeRules) {
    const UpdateManifest full("1.5", 58, 9000, "ab", "14.2", "Notes", "c2ln");
    const UpdateManifest noNotes("1.5", 58, 9000, "ab", "14.2", std::nullopt, "c2ln");
    struct Case {
        const char* json;
        std::optional<UpdateManifest> expected;
    };
    // Key order and unknown keys don't matter, and notes may be missing or null, both of which
    // read as nullopt. Other keys must be present with the right type: null for sha256 fails, and
    // so does 58.0 for build, as a fraction is not taken as an integer. Size may reach
    // 9223372036854775807 (INT64_MAX); one more fails instead of wrapping or rounding. Empty
    // strings and a negative build still decode, so range checks are not decode's job.
    const Case cases[] = {
        {R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2","notes":"Notes",)"
         R"("signature":"c2ln"})",
         full},
        {R"({"signature":"c2ln","extra":[1,{"x":2}],"notes":"Notes","minimumSystem":"14.2","sha256":"ab",)"
         R"("size":9000,"build":58,"version":"1.5"})",
         full},
        {R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2","signature":"c2ln"})",
         noNotes},
        {R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2","notes":null,)"
         R"("signature":"c2ln"})",
         noNotes},
        {R"({"version":"1.5","build":-1,"size":9223372036854775807,"sha256":"","minimumSystem":"","notes":"",)"
         R"("signature":""})",
         UpdateManifest("1.5", -1, INT64_MAX, "", "", "", "")},
        // Missing required keys and wrong types.
        {R"({"build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2","signature":"c2ln"})", std::nullopt},
        {R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2"})", std::nullopt},
        {R"({"version":"1.5","build":"58","size":9000,"sha256":"ab","minimumSystem":"14.2","signature":"c2ln"})",
         std::nullopt},
        {R"({"version":"1.5","build":58.0,"size":9000,"sha256":"ab","minimumSystem":"14.2","signature":"c2ln"})",
         std::nullopt},
        {R"({"version":"1.5","build":58,"size":9223372036854775808,"sha256":"ab","minimumSystem":"14.2",)"
         R"("signature":"c2ln"})",
         std::nullopt},
        {R"({"version":1.5,"build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2","signature":"c2ln"})",
         std::nullopt},
        {R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":14,"signature":"c2ln"})",
         std::nullopt},
        {R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2","notes":3,)"
         R"("signature":"c2ln"})",
         std::nullopt},
        {R"({"version":"1.5","build":58,"size":true,"sha256":"ab","minimumSystem":"14.2","signature":"c2ln"})",
         std::nullopt},
        {R"({"version":"1.5","build":58,"size":9000,"sha256":null,"minimumSystem":"14.2","signature":"c2ln"})",
         std::nullopt},
        {R"([{"version":"1.5"}])", std::nullopt},
        {R"({"version":"1.5",)", std::nullopt},
        {"", std::nullopt},
        {"<html>Not Found</html>", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(UpdateManifest::decode(c.json, &error), c.expected) << c.json;
        // A failed decode must also explain itself; on success the error text is left unchecked.
        if (!c.expected) {
            EXPECT_FALSE(error.empty()) << c.json;
        }
    }
}

TEST(UpdateManifest, WritesKeysInFieldOrder) {
    // The slashes in notes and signature are here because encode writes each one as \/, a legal
    // JSON escape that decode turns back into a plain slash.
    const UpdateManifest m("1.5", 58, 9000, "ab", "14.2", "a/b", "x/y=");
    EXPECT_EQ(m.encode(), R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2",)"
                          R"("notes":"a\/b","signature":"x\/y="})");
    // Absent notes leave the key out altogether instead of writing null.
    UpdateManifest without = m;
    without.notes = std::nullopt;
    EXPECT_EQ(without.encode(), R"({"version":"1.5","build":58,"size":9000,"sha256":"ab","minimumSystem":"14.2",)"
                                R"("signature":"x\/y="})");
    EXPECT_EQ(UpdateManifest::decode(m.encode()), m);
    EXPECT_EQ(UpdateManifest::decode(without.encode()), without);
}
