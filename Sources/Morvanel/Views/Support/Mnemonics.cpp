/*
 * Gives menu texts their mnemonic letters, first come, first served, so earlier entries get the
 * better ones. The bar's titles form one group and each menu directly on it another, so a letter
 * can recur in different menus.
 */
#include "Morvanel/Views/Support/Mnemonics.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace morvanel {
namespace {

/// The position in `text` of its mnemonic: a word's first letter not in `taken`, else any such letter; -1 for none.
qsizetype mnemonicPosition(const QString& text, const QSet<QString>& taken) {
    const auto free = [&](qsizetype i) { return text[i].isLetterOrNumber() && !taken.contains(text[i].toLower()); };
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((i == 0 || !text[i - 1].isLetterOrNumber()) && free(i)) return i;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (free(i)) return i;
    return -1;
}

void assign(const QList<QAction*>& actions) {
    QList<QAction*> named;
    QStringList texts;
    for (QAction* action : actions) {
        if (action->isSeparator() || action->text().isEmpty()) continue;
        named << action;
        texts << action->text();
    }
    const QStringList marked = withMnemonics(texts);
    // `texts` was filled in step with `named`, so index i means the same action in both.
    for (qsizetype i = 0; i < named.size(); ++i) named[i]->setText(marked[i]);
}

} // namespace

// "File", "Format", "Find" become "&File", "F&ormat", "F&ind": once f is taken, the later two fall
// back to a letter inside the word.
QStringList withMnemonics(const QStringList& texts) {
    QSet<QString> taken;
    QStringList out;
    for (const QString& text : texts) {
        const qsizetype at = mnemonicPosition(text, taken);
        QString marked;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (i == at) marked += QLatin1Char('&');
            marked += text[i];
            // Qt shows a doubled ampersand as one literal character, so the texts must come in
            // unmarked.
            if (text[i] == QLatin1Char('&')) marked += QLatin1Char('&');
        }
        if (at >= 0) taken.insert(text[at].toLower());
        out << marked;
    }
    return out;
}

void assignMnemonics(QMenuBar* bar) {
    assign(bar->actions());
    for (QAction* action : bar->actions())
        if (QMenu* menu = action->menu()) assign(menu->actions());
}

} // namespace morvanel
