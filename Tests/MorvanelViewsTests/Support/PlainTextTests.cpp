#include "Morvanel/Views/Support/PlainText.h"

#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

/// What a tooltip reads on screen: Qt shows it as rich text when it looks like markup, else as it stands.
QString shownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toRawText().replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
}

TEST(PlainTextTest, ATooltipReadsAsItsTextWhateverMarkupItHolds) {
    const QString cases[] = {
        "<b>Bold</b><font color=red>Red</font>.vst3",
        "<p>Synth</p>",
        "Synth <i>Pro</i> & <Co>",
        "<b>two</b>\nlines",
        "<b>a</b>  two  blanks",
        "100% %1 %@",
        "שלום <b>Synth</b>",
        "",
    };
    for (const QString& text : cases) {
        const QString tip = plainToolTip(text);
        EXPECT_EQ(shownToolTip(tip), text) << text.toStdString();
    }
    EXPECT_EQ(plainToolTip("/Library/Audio/Plug-Ins/VST3/Synth.vst3"), "/Library/Audio/Plug-Ins/VST3/Synth.vst3");
    EXPECT_EQ(plainToolTip(""), ""); // no tooltip at all

    QLabel label;
    setPlainToolTip(&label, "<b>x</b>");
    EXPECT_EQ(shownToolTip(label.toolTip()), "<b>x</b>");
    QLabel* data = plainLabel("<b>x</b>", &label);
    EXPECT_EQ(data->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace morvanel
