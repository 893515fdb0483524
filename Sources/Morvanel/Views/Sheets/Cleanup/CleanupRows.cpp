/*
 * Lays out the lines of the cleanup reviews and turns clicks on them into changes of the session's
 * choice or into plug-in tests. Each row keeps its own candidate or leftover, but asks the session
 * for ticks, test states and blockers on each call, so a row holds no tick that could go stale.
 * The action numbers that layout() gives to the checkbox and the chips come back through act(),
 * which has to read them the same way.
 */
#include "Morvanel/Views/Sheets/Cleanup/CleanupRows.h"

#include "Morvanel/Views/Sheets/Cleanup/CleanupTexts.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Support/Format.h"

#include <QHashFunctions>

namespace morvanel {
namespace {

// Action 0 is the checkbox; the chips count on from 1 in the order of chips(). With two kept files
// and one removed file, action 3 is the removed one.
constexpr int kCheck = 0;
constexpr int kFirstChip = 1;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

ReviewPiece sizePiece(const QString& text, const QFont& font) {
    ReviewPiece size;
    size.text = text;
    size.font = SheetFonts::caption(font);
    size.tint = Icons::Tint::secondary;
    size.flags = Qt::AlignRight | Qt::AlignTop;
    // The fixed width keeps the sizes of all rows in one column, however long the text is. The
    // position stays at the origin: only the extent is decided here.
    size.rect = QRect(0, 0, 66, QFontMetrics(size.font).height());
    return size;
}

void productLineStart(RowBuilder& row, const PluginProduct& product, Qt::CheckState state, bool enabled,
                      int checkAction, const std::optional<QString>& warning, const QFont& font) {
    row.minimumGap(12);
    row.check(state, enabled, checkAction, qs(product.name));
    row.text(qs(product.name), font, Icons::Tint::plain, TextFit::elide);
    row.text(qs(product.vendor), SheetFonts::caption(font), Icons::Tint::secondary, TextFit::elide);
    if (warning) row.text(*warning, SheetFonts::caption(font), Icons::Tint::orange, TextFit::wrap);
}

// ---- CandidateRow ----

CandidateRow::CandidateRow(CleanupCandidate candidate, CleanupSession& session)
    : candidate_(std::move(candidate)), session_(session), warning_(CleanupTexts::warning(candidate_)) {}

bool CandidateRow::isChecked() const {
    return session_.chosen().count(candidate_.id()) > 0;
}

// Depends on the verdict alone, which stays the same for the row's life, unlike a leftover's lock.
bool CandidateRow::isCheckEnabled() const {
    return CleanupSession::selectable.count(candidate_.verdict) > 0;
}

std::optional<Qt::CheckState> CandidateRow::checkState() const {
    return isChecked() ? Qt::Checked : Qt::Unchecked;
}

// Layout and act() each build this list anew and match by index, so the order must not depend on
// anything that changes between drawing and click. Test states change a face, not its place.
std::vector<ChipFace> CandidateRow::chips() const {
    std::vector<ChipFace> out;
    for (const PluginInstance& file : candidate_.kept) out.push_back(ChipFace::of(file, false, session_));
    for (const PluginInstance& file : candidate_.removed) out.push_back(ChipFace::of(file, true, session_));
    return out;
}

ReviewLayout CandidateRow::layout(int width, const QFont& font) const {
    RowBuilder row(width, font, 10);
    productLineStart(row, candidate_.product, *checkState(), isCheckEnabled(), kCheck, warning_, font);
    const std::vector<ChipFace> faces = chips();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const ReviewPiece chip = faces[i].piece(font, kFirstChip + static_cast<int>(i));
        row.right(chip, chip.rect.width(), chip.rect.height(), 4);
    }
    // The size counts only the files that would go, not the kept ones.
    const ReviewPiece size = sizePiece(qs(Format::bytes(candidate_.removedSize())), font);
    row.right(size, size.rect.width(), size.rect.height(), 10);
    return row.finish();
}

void CandidateRow::act(int action) {
    if (action == kCheck) {
        if (!isCheckEnabled()) return;
        std::set<std::string> chosen = session_.chosen();
        // erase() returns how many ids it removed: 1 means the product was ticked and is now
        // unticked, 0 means it was not, so it is added.
        if (!chosen.erase(candidate_.id())) chosen.insert(candidate_.id());
        session_.setChosen(std::move(chosen));
        return;
    }
    const std::vector<ChipFace> faces = chips();
    // A chip that takes no clicks carries action -1; here that becomes -2, which wraps to a huge
    // unsigned number and fails the range check below.
    const auto at = static_cast<std::size_t>(action - kFirstChip);
    // The state is read again: the click may come just after a test began or a batch started.
    if (at < faces.size() && faces[at].isEnabled()) session_.store().probe(faces[at].instance);
}

// Mixes the tick with the key of each chip, in order. The name, vendor, warning and size are left
// out because they come from the candidate, which the row never changes.
std::size_t CandidateRow::stateKey() const {
    std::size_t key = qHash(isChecked());
    for (const ChipFace& chip : chips()) key = qHashMulti(key, chip.stateKey());
    return key;
}

QString CandidateRow::accessibleText() const {
    QStringList parts{qs(candidate_.product.name), qs(candidate_.product.vendor)};
    if (warning_) parts << *warning_;
    for (const ChipFace& chip : chips()) parts << chip.accessibleName();
    parts << qs(Format::bytes(candidate_.removedSize()));
    return parts.join(QStringLiteral("; "));
}

// ---- LeftoverRow ----

LeftoverRow::LeftoverRow(AAXLeftover leftover, CleanupSession& session)
    : leftover_(std::move(leftover)), session_(session) {}

// Asked anew on each call, since ticking or unticking plug-ins elsewhere in the sheet can change
// the blockers.
std::optional<QString> LeftoverRow::warning() const {
    return CleanupTexts::leftoverWarning(session_.blockers(leftover_));
}

bool LeftoverRow::isCheckEnabled() const {
    return session_.blockers(leftover_).empty();
}

// A locked path may still be in the session's set. Asking for the lock too shows it unticked
// without dropping the choice, so the tick returns when the last blocker goes.
bool LeftoverRow::isChecked() const {
    return isCheckEnabled() && session_.chosenLeftovers().count(leftover_.path) > 0;
}

std::optional<Qt::CheckState> LeftoverRow::checkState() const {
    return isChecked() ? Qt::Checked : Qt::Unchecked;
}

QString LeftoverRow::description() const {
    return CleanupTexts::leftoverDescription(leftover_);
}

ReviewLayout LeftoverRow::layout(int width, const QFont& font) const {
    const std::optional<QString> why = warning();
    RowBuilder row(width, font, 10);
    row.minimumGap(12);
    // No warning text means no blockers, so `!why` says the same as isCheckEnabled() without
    // asking the session again.
    row.check(isChecked() ? Qt::Checked : Qt::Unchecked, !why, kCheck, qs(leftover_.name()));
    const QString path = qs(leftover_.path);
    row.text(qs(leftover_.name()), font, Icons::Tint::plain, TextFit::elide).toolTip = path;
    row.text(description(), SheetFonts::caption(font), Icons::Tint::secondary, TextFit::elide).toolTip = path;
    if (why) row.text(*why, SheetFonts::caption(font), Icons::Tint::orange, TextFit::wrap).toolTip = path;
    // An item of zero bytes gets no size at all rather than a "0".
    if (leftover_.sizeBytes >= 1) {
        ReviewPiece size = sizePiece(qs(Format::bytes(leftover_.sizeBytes)), font);
        size.toolTip = path;
        row.right(size, size.rect.width(), size.rect.height(), 0);
    }
    ReviewLayout layout = row.finish();
    // Reaches every piece of the finished layout, not only the texts and the size set above, so
    // the full path shows wherever the pointer rests on a piece.
    for (ReviewPiece& piece : layout.pieces) piece.toolTip = path;
    return layout;
}

// A click on a locked row must change nothing: otherwise it would erase a path that is still
// chosen behind the lock.
void LeftoverRow::act(int action) {
    if (action != kCheck || !isCheckEnabled()) return;
    std::set<std::string> chosen = session_.chosenLeftovers();
    if (!chosen.erase(leftover_.path)) chosen.insert(leftover_.path);
    session_.setChosenLeftovers(std::move(chosen));
}

// The warning is part of the key because the named blockers can change while the row stays locked
// and unticked.
std::size_t LeftoverRow::stateKey() const {
    return qHashMulti(0, isChecked(), warning().value_or(QString()));
}

QString LeftoverRow::accessibleText() const {
    QStringList parts{qs(leftover_.name()), description()};
    if (const auto why = warning()) parts << *why;
    return parts.join(QStringLiteral("; "));
}

} // namespace morvanel
