#pragma once

#include <QStringList>

class QMenuBar;

namespace morvanel {

/// Gives each of `texts` (finished, translated display texts) a mnemonic, as the desktop's menus have: the first
/// letter of a word that no earlier text took, else any other letter not taken, else none. An ampersand of a text
/// itself is doubled, so that it shows. Letters are compared without regard to case.
QStringList withMnemonics(const QStringList& texts);

/// Gives the menus of `bar` their mnemonics (Alt and the letter opens one), and the commands of each menu theirs.
void assignMnemonics(QMenuBar* bar);

} // namespace morvanel
