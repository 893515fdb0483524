#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvanel {

/// Vendor names out of loose text: a company name without its legal form, the owner of a copyright line, the
/// organisation of a signing certificate's summary, the company token of a bundle identifier. Stateless; safe
/// from any thread.
struct VendorText {
    /// Legal forms removed from the end of a name, lower case. The order matters: the first that fits is
    /// removed, then the search starts again from the top.
    // clang-format off
    static constexpr std::array<std::string_view, 48> legalSuffixes{
        "gmbh & co. kg", "gmbh", "llc", "l.l.c.", "inc.", "inc", "incorporated", "ltd.", "ltd", "limited",
        "corporation", "corp.", "corp", "co.", "s.r.l.", "srl", "s.a.s.", "sas", "b.v.", "bv",
        "ab", "oy", "pty", "kg", "ug", "ag", "as", "aps", "sl", "s.l.",
        "kk", "k.k.", "sp. z o.o.", "e.u.", "sia", "eood", "ood", "d.o.o.", "doo", "sarl",
        "s.a.r.l.", "gbr", "ohg", "nv", "spa", "s.p.a.", "pte", "pvt"};
    // clang-format on

    /// Legal forms removed from one name at most. Real names stack two or three ("Foo Ltd. Co."); the bound
    /// keeps a hostile text of thousands of them from costing a pass over the whole text per form.
    static constexpr int kMaxRemovedLegalForms = 16;

    /// Words of bundle identifiers and copyright lines that are never a vendor (built once, shared).
    static const std::set<std::string, std::less<>>& domainNoise();

    /// The copyright owner: the sign or word, optional years and "by", then the owner up to a line break or
    /// ".".
    static constexpr std::string_view copyrightPattern =
        "(?:copyright|\u00A9|\\(c\\))(?:\\s*(?:\u00A9|\\(c\\)))?\\s*(?:\\d{4}(?:\\s*[-\u2013]\\s*\\d{4})?)?"
        "[,\\s]*(?:by\\s+)?([^\\n.]+)";
    /// The rights clause after an owner.
    static constexpr std::string_view rightsPattern = "\\s*(,\\s*)?all rights.*$";
    /// A ten-character team identifier in parentheses at the end of a certificate summary.
    static constexpr std::string_view teamIdentifierPattern = "\\s*\\([A-Z0-9]{10}\\)$";

    /// The name without its legal forms ("Acme Audio GmbH & Co. KG" gives "Acme Audio"); absent when empty.
    static std::optional<std::string> clean(const std::optional<std::string>& text);
    /// The owner named in a copyright text, cleaned; absent unless it looks like a name.
    static std::optional<std::string> fromCopyright(const std::optional<std::string>& text);
    /// The organisation of a summary such as "Developer ID Application: Foo Ltd (ABCDE12345)", cleaned.
    static std::optional<std::string> fromCertificateSummary(std::string_view summary);
    /// The company token of a reverse-domain bundle identifier ("com.acme.synth" gives "acme"), lower case.
    static std::optional<std::string> domainToken(const std::optional<std::string>& bundleID);
};

} // namespace morvanel
