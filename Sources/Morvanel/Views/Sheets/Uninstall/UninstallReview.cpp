/*
 * Shows what an uninstall would remove and lets the user change the choice before it runs. Each
 * row is a line that lays itself out as positioned pieces and answers a click in act(), while
 * ReviewView arranges the rows between a header with the mode picker and a footer with the totals.
 * The choice itself lives in the UninstallSession: rows read it when asked and write changes back
 * to it, keeping no copy. The session's signals then lead to rebuild(), which makes new rows, or
 * to the lighter sync(), which refreshes the existing ones and the footer. Since rows don't
 * outlast a rebuild, the view keeps in open_ which groups are open.
 */
#include "Morvanel/Views/Sheets/Uninstall/UninstallReview.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/PlatformNames.h"
#include "Morvanel/Views/Support/ValueLabel.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "MorvanelCore/Support/Format.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace morvanel {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString bytes(int64_t count) {
    return qs(Format::bytes(count));
}

// The text after the last slash: "/a/b.txt" gives "b.txt". A path without a slash comes back
// whole, and one that ends in a slash gives an empty string.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The counterpart of lastComponent(): "/a/b" gives "/a", and a path without a slash gives an empty
// string. The slash at position 0 is a case of its own, since cutting "/a" there would leave
// nothing instead of "/".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Entries past the limit are dropped without a mark, so a caller that wants to say how many are
// left out adds that itself, as sharedNames() does.
QString joined(const std::vector<std::string>& parts, const QString& separator, std::size_t limit = SIZE_MAX) {
    QStringList list;
    for (std::size_t i = 0; i < parts.size() && i < limit; ++i) list << qs(parts[i]);
    return list.join(separator);
}

// Action numbers that layout() puts on pieces and act() compares against. They must differ from
// each other, because RelatedRow uses both.
constexpr int kCheck = 0;
constexpr int kReveal = 1;
/// How far a group's rows stand in from its heading.
constexpr int kIndent = 22;
/// Between the "Plugin" heading and the lines of the plug-in's files.
constexpr int kPluginSpacing = 6;

/// A piece at the right of a row: `text` in the caption size, secondary, at least `width` wide.
ReviewPiece captionPiece(const QString& text, const QFont& font, int width = 0) {
    ReviewPiece piece;
    piece.text = text;
    piece.font = SheetFonts::caption(font);
    piece.tint = Icons::Tint::secondary;
    piece.flags = Qt::AlignRight | Qt::AlignTop;
    // The width is a minimum: with 58 asked for, a text measuring 40 gets 58 and one measuring 70
    // gets 71. The extra pixel leaves slack beyond the measured advance.
    piece.rect = QRect(0, 0, std::max(width, QFontMetrics(piece.font).horizontalAdvance(text) + 1),
                       QFontMetrics(piece.font).height());
    return piece;
}

/// Moves a layout `by` to the right.
ReviewLayout indented(ReviewLayout layout, int by) {
    // Only the positions move, so the layout must have been made narrower by the same amount
    // beforehand to stay within the row.
    for (ReviewPiece& piece : layout.pieces) piece.rect.translate(by, 0);
    return layout;
}

/// The search under way: a small indeterminate progress at the left, beside what runs and what macOS may ask
/// meanwhile.
class SearchingLine : public ReviewLine {
public:
    ReviewLayout layout(int width, const QFont& font) const override {
        const int lineHeight = QFontMetrics(font).height();
        ReviewPiece progress;
        progress.kind = ReviewPiece::Kind::progress;
        // Centres the bar on the first line of text. With a line height of 18 it starts at 3 and
        // is 12 high, leaving 3 below, and it is 54 wide, so the text starts at 62.
        progress.rect = QRect(0, lineHeight / 6, 3 * lineHeight, lineHeight - lineHeight / 3);
        const int textLeft = progress.rect.width() + 8;
        // The column is built in the width left beside the bar, but never below 40, so that
        // wrapping still has some room in a very narrow list.
        RowBuilder column(std::max(40, width - textLeft), font, 0);
        column.text(localized("Searching for related files…"), font, Icons::Tint::secondary, TextFit::wrap);
        column.text(localized("If macOS asks for access to Documents or Music, answer so the search can continue."),
                    SheetFonts::caption(font), Icons::Tint::tertiary, TextFit::wrap, 0, 2);
        ReviewLayout layout = indented(column.finish(), textLeft);
        // Added only after the indentation, so that the bar itself stays at the left edge.
        layout.pieces.insert(layout.pieces.begin(), progress);
        // QRect::bottom() is the last row inside the rectangle, hence the 1 added to get its full
        // extent.
        layout.height = std::max(layout.height, progress.rect.bottom() + 1);
        return layout;
    }
    QString accessibleText() const override { return localized("Searching for related files…"); }
    bool busy() const override { return true; }
};

} // namespace

// ---- Texts ----

QString CompleteTexts::locationNames(const RelatedResult& result) {
    // Only the last folder name of each location is shown. The word between names is the same
    // throughout, so three locations read "A and B and C".
    std::vector<std::string> names;
    for (const std::string& place : result.unreadableLocations) names.push_back(lastComponent(place));
    return joined(names, localized(" and "));
}

// Up to three names are listed in full. From four on, the first three are followed by the number
// of the others: five names give "a, b, c and 2 more".
QString CompleteTexts::sharedNames(const RelatedResult& result) {
    const QString first = joined(result.keptSharedWith, ", ", 3);
    if (result.keptSharedWith.size() < 4) return first;
    return localized("%@ and %lld more", {first, static_cast<long long>(result.keptSharedWith.size() - 3)});
}

QString CompleteTexts::sharedNotice(const RelatedResult& result) {
    // The singular has its own sentence because noun, verb and pronoun all change, and it takes
    // one argument where the plural takes two. The arguments must stay in the order of the
    // placeholders.
    if (result.keptSharedFiles == 1)
        return localized("1 item installed with this plugin stays in place: %@ also use it.", {sharedNames(result)});
    return localized("%lld items installed with this plugin stay in place: %@ also use them.",
                     {static_cast<long long>(result.keptSharedFiles), sharedNames(result)});
}

QString CompleteTexts::confidenceHelp(Confidence confidence) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // confidence level that has no text here. The return after the switch covers a value outside
    // the listed ones.
    switch (confidence) {
    case Confidence::possible: return localized("Just a hint: deliberately not selected");
    case Confidence::likely: return localized("Recognized by name: check before continuing");
    case Confidence::certain: return localized("Recorded by the installer or with the plugin's exact identifier");
    }
    return {};
}

// ---- InstanceRow ----

InstanceRow::InstanceRow(PluginInstance instance, UninstallSession* session)
    : instance_(std::move(instance)), session_(session) {}

// Without a session the row only informs, so it counts as unchecked. Instances are identified by
// their path.
bool InstanceRow::isChecked() const {
    return session_ && session_->chosenInstances().count(instance_.path) > 0;
}

// No value means that the row has no checkbox at all, which is different from an unchecked one.
std::optional<Qt::CheckState> InstanceRow::checkState() const {
    if (!session_) return std::nullopt;
    return isChecked() ? Qt::Checked : Qt::Unchecked;
}

// Places the pieces from left to right, with x as the next free position, except for the size,
// which is set against the right edge. The path comes last and gets what remains between the
// version and the size.
ReviewLayout InstanceRow::layout(int width, const QFont& font) const {
    const int lineHeight = QFontMetrics(font).height();
    // In "Only some formats" the whole line works the checkbox.
    const int action = session_ ? kCheck : -1;
    ReviewLayout layout;
    int x = 0;
    if (session_) {
        ReviewPiece box;
        box.kind = ReviewPiece::Kind::check;
        // checkState() has a value here because session_ is set in this branch.
        box.check = *checkState();
        box.action = action;
        box.accessibleName = qs(instance_.path);
        const int side = QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
        // Centres the box on the line: a side of 14 in a line of 18 starts at 2. A box taller than
        // the line starts at 0, and the row's height grows to hold it.
        box.rect = QRect(0, std::max(0, (lineHeight - side) / 2), side, side);
        layout.pieces.push_back(box);
        x = side + 8;
        layout.height = side;
    }
    ReviewPiece badge;
    badge.kind = ReviewPiece::Kind::formatBadge;
    badge.format = instance_.format;
    badge.font = font;
    badge.action = action;
    const QSize badgeSize = BadgePainter::badgeSize(instance_.format, font);
    badge.rect = QRect(x, (lineHeight - badgeSize.height()) / 2, badgeSize.width(), badgeSize.height());
    x += badgeSize.width() + 8;
    ReviewPiece version;
    version.text = instance_.version ? qs(*instance_.version) : QStringLiteral("—");
    version.font = font;
    version.action = action;
    version.flags = Qt::AlignLeft | Qt::AlignVCenter;
    version.rect = QRect(x, 0, QFontMetrics(font).horizontalAdvance(version.text) + 1, lineHeight);
    x += version.rect.width() + 8;
    ReviewPiece size = captionPiece(bytes(instance_.sizeBytes), font);
    size.action = action;
    size.flags = Qt::AlignRight | Qt::AlignVCenter;
    // captionPiece() is used for its measured width; its rectangle is replaced so that the text
    // ends at the row's right edge and centres on the line.
    size.rect = QRect(width - size.rect.width(), 0, size.rect.width(), lineHeight);
    ReviewPiece path;
    path.text = qs(instance_.path);
    path.font = SheetFonts::caption(font);
    path.tint = Icons::Tint::secondary;
    path.elide = true;
    path.flags = Qt::AlignLeft | Qt::AlignVCenter;
    path.action = action;
    path.toolTip = path.text;
    // The size must be placed before this line, as its left edge limits the path. With the size at
    // 440 and x at 120, the path gets 440 - 8 - 120 = 312. At least 10 is kept, even where the row
    // is too narrow.
    path.rect = QRect(x, 0, std::max(10, size.rect.left() - 8 - x), lineHeight);
    layout.pieces.insert(layout.pieces.end(), {badge, version, path, size});
    layout.height = std::max({layout.height, lineHeight, badgeSize.height()});
    return layout;
}

void InstanceRow::act(int action) {
    // The new choice goes to the session and not into the row, which shows it when next laid out.
    // In a row without a session a click does nothing.
    if (action == kCheck && session_) session_->setInstanceChosen(instance_.path, !isChecked());
}

QString InstanceRow::accessibleText() const {
    // Gives the whole path, which the drawn row may shorten.
    return QStringList{qs(label(instance_.format)), instance_.version ? qs(*instance_.version) : QStringLiteral("—"),
                       qs(instance_.path), bytes(instance_.sizeBytes)}
        .join(QStringLiteral("; "));
}

// ---- RelatedGroupRow ----

RelatedGroupRow::RelatedGroupRow(RelatedKind kind, std::vector<RelatedItem> items, UninstallSession& session)
    : kind_(kind), items_(std::move(items)), session_(session) {}

// Derived from the session on each call, so a tick on a single item also changes the group's box.
// With three items, none chosen gives unchecked, two give partially checked and three give
// checked. Zero is tested first, so a group without items would read as unchecked, not as checked.
Qt::CheckState RelatedGroupRow::state() const {
    std::size_t chosen = 0;
    for (const RelatedItem& item : items_) chosen += session_.chosenRelated().count(item.path);
    return chosen == 0 ? Qt::Unchecked : chosen == items_.size() ? Qt::Checked : Qt::PartiallyChecked;
}

// Adds up all the group's items, chosen or not, so the figure doesn't change with the ticks. The
// footer has the size of the current choice.
QString RelatedGroupRow::sizeText() const {
    int64_t total = 0;
    for (const RelatedItem& item : items_) total += item.sizeBytes;
    return bytes(total);
}

// The disclosure arrow takes a square as high as the heading, and the checkbox and title are laid
// out in the remaining width and then moved behind it. The size follows directly after the title.
ReviewLayout RelatedGroupRow::layout(int width, const QFont& font) const {
    const QFont headline = SheetFonts::headline(font);
    const int height = QFontMetrics(headline).height();
    ReviewLayout layout;
    layout.height = height;
    ReviewPiece arrow;
    arrow.kind = ReviewPiece::Kind::arrow;
    arrow.action = ReviewPiece::kDisclose;
    arrow.rect = QRect(0, 0, height, height);
    // The width taken off here is the same height + 4 by which the pieces are shifted below. At a
    // height of 18 and a width of 300, the row is built 278 wide and moved by 22, so it ends at
    // 300 again.
    RowBuilder row(std::max(40, width - height - 4), font, 6);
    row.check(state(), true, kCheck, qs(label(kind_)));
    const QString title = qs(label(kind_));
    row.text(title, headline, Icons::Tint::plain, TextFit::line).rect;
    ReviewLayout rest = row.finish();
    layout.pieces.push_back(arrow);
    int right = 0;
    for (ReviewPiece& piece : rest.pieces) {
        piece.rect.translate(height + 4, 0);
        if (piece.kind == ReviewPiece::Kind::text) {
            // Narrows the title's rectangle to the text itself, so that the size can stand right
            // behind it instead of at the end of the space the row builder gave to the title.
            piece.rect.setWidth(QFontMetrics(headline).horizontalAdvance(title) + 2);
            right = piece.rect.right() + 1;
        }
        layout.pieces.push_back(piece);
    }
    ReviewPiece size = captionPiece(sizeText(), font);
    // captionPiece() aligns to the top right, as for a column at the row's end; here the text has
    // to start next to the title.
    size.flags = Qt::AlignLeft | Qt::AlignVCenter;
    size.rect = QRect(right + 6, 0, size.rect.width(), height);
    layout.pieces.push_back(size);
    return layout;
}

void RelatedGroupRow::act(int action) {
    // Anything other than the checkbox, such as the arrow's disclose action, isn't handled here.
    if (action != kCheck) return;
    // A click asks for all or nothing: every item when not all are chosen, else none.
    const bool on = state() != Qt::Checked;
    // Starts from a copy of the whole choice, because setChosenRelated() takes a complete set and
    // the items of the other groups must remain in it. It also hands the change over in one call
    // instead of one for each item.
    std::set<std::string> chosen = session_.chosenRelated();
    for (const RelatedItem& item : items_) {
        if (on)
            chosen.insert(item.path);
        else
            chosen.erase(item.path);
    }
    session_.setChosenRelated(std::move(chosen));
}

QString RelatedGroupRow::accessibleText() const {
    return qs(label(kind_)) + QStringLiteral("; ") + sizeText();
}

// ---- RelatedRow ----

RelatedRow::RelatedRow(RelatedItem item, UninstallSession& session, QWidget* view)
    : item_(std::move(item)), session_(session), view_(view) {}

bool RelatedRow::isChecked() const {
    return session_.chosenRelated().count(item_.path) > 0;
}

// Unlike an InstanceRow, this row has a session in every case and so a checkbox too.
std::optional<Qt::CheckState> RelatedRow::checkState() const {
    return isChecked() ? Qt::Checked : Qt::Unchecked;
}

ReviewLayout RelatedRow::layout(int width, const QFont& font) const {
    // Built narrower by the indent and moved right by it at the end, so the right edge lines up
    // with that of the rows that aren't indented.
    RowBuilder row(width - kIndent, font, 8);
    row.check(*checkState(), true, kCheck, localized("Include %@", {lastComponent(item_.path)}), false);
    row.text(qs(lastComponent(item_.path)), font, Icons::Tint::plain, TextFit::elide);
    row.text(qs(folderOf(item_.path)), SheetFonts::caption(font), Icons::Tint::secondary, TextFit::elide, 0, 2)
        .toolTip = qs(item_.path);
    // This line and the two notes below appear only when there is something to say, so rows differ
    // in height. accessibleText() tests the same conditions and needs the same change when one is
    // added here.
    if (!item_.reasons.empty())
        row.text(joined(item_.reasons, QStringLiteral(" · ")), SheetFonts::caption2(font), Icons::Tint::tertiary,
                 TextFit::wrap, 2, 2);
    if (!item_.sharedWith.empty())
        row.symbolText("exclamationmark.triangle.fill", Icons::Tint::orange,
                       localized("Also used by %@", {joined(item_.sharedWith, ", ", 3)}), SheetFonts::caption(font), 2);
    if (item_.mayHoldUserData)
        row.symbolText("person.fill", Icons::Tint::orange, localized("May contain data you created"),
                       SheetFonts::caption(font), 2);
    ReviewPiece badge;
    badge.kind = ReviewPiece::Kind::badge;
    badge.text = qs(label(item_.confidence));
    badge.font = SheetFonts::caption2(font);
    badge.font.setWeight(QFont::Medium);
    // The weakest level gets the muted tint; the other levels are drawn plain.
    badge.tint = item_.confidence == Confidence::possible ? Icons::Tint::secondary : Icons::Tint::plain;
    badge.toolTip = CompleteTexts::confidenceHelp(item_.confidence);
    const QFontMetrics badgeMetrics(badge.font);
    // The badge is 12 wider and 4 higher than its text, which leaves room for a frame around it.
    row.right(badge, badgeMetrics.horizontalAdvance(badge.text) + 12, badgeMetrics.height() + 4, 0);
    // The common minimum width of 58 keeps the sizes of different rows in one column, as long as
    // their text isn't wider than that.
    const ReviewPiece size = captionPiece(bytes(item_.sizeBytes), font, 58);
    row.right(size, size.rect.width(), size.rect.height(), 8);
    ReviewPiece reveal;
    reveal.kind = ReviewPiece::Kind::iconButton;
    reveal.symbol = QStringLiteral("arrow.right.circle");
    reveal.tint = Icons::Tint::secondary;
    reveal.action = kReveal;
    reveal.toolTip = PlatformNames::text("Show in Finder");
    reveal.accessibleName = reveal.toolTip;
    // The button's square grows with the font: a line height of 18 gives 22.
    const int side = QFontMetrics(font).height() + 4;
    row.right(reveal, side, side, 8);
    row.minimumGap(8);
    return indented(row.finish(), kIndent);
}

// A click on the checkbox toggles this one path in the session, and the reveal button only shows
// the file, leaving the choice as it is.
void RelatedRow::act(int action) {
    if (action == kCheck) session_.setRelatedChosen(item_.path, !isChecked());
    if (action == kReveal) PluginTable::showInFileManager(item_.path, view_);
}

// Speaks the parts in the order in which layout() adds them, from the name to the size, with the
// folder in full even where the drawn line is shortened.
QString RelatedRow::accessibleText() const {
    QStringList parts{localized("Include %@", {lastComponent(item_.path)}), qs(folderOf(item_.path))};
    if (!item_.reasons.empty()) parts << joined(item_.reasons, QStringLiteral(" · "));
    if (!item_.sharedWith.empty()) parts << localized("Also used by %@", {joined(item_.sharedWith, ", ", 3)});
    if (item_.mayHoldUserData) parts << localized("May contain data you created");
    parts << qs(label(item_.confidence)) << bytes(item_.sizeBytes);
    return parts.join(QStringLiteral("; "));
}

// ---- ReviewView ----

ReviewView::ReviewView(UninstallSession& session, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), session_(session) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header
    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(10);
    // One product is named in the title; any other number is given as a count.
    const auto& products = session.products();
    // A product's name of any length keeps to the sheet's width: cut at its end, whole in the tooltip.
    auto* title = new ValueLabel(
        localized("Uninstall %@", {products.size() == 1 ? qs(products.front().name)
                                                        : Count::plugins(static_cast<long long>(products.size()))}),
        header, 1, Qt::ElideRight);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title->setObjectName("title");
    title->setFont(SheetFonts::title2(font()));
    headerLayout->addWidget(title);
    auto* picker = new QHBoxLayout();
    picker->setSpacing(0);
    complete_ = new QPushButton(localized("Complete, with related files"), header);
    complete_->setObjectName("modeComplete");
    formatsOnly_ = new QPushButton(localized("Only some formats"), header);
    formatsOnly_->setObjectName("modeFormatsOnly");
    // A QButtonGroup is exclusive by default, so checking one mode unchecks the other.
    auto* modes = new QButtonGroup(this);
    for (QPushButton* button : {complete_, formatsOnly_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        modes->addButton(button);
        picker->addWidget(button);
    }
    complete_->setAccessibleDescription(localized("Mode"));
    picker->addStretch(1);
    headerLayout->addLayout(picker);
    // Connected to clicked, which setChecked() doesn't emit, so sync() can set the buttons without
    // sending the mode back to the session.
    connect(complete_, &QPushButton::clicked, this, [this] { session_.setMode(UninstallSession::Mode::complete); });
    connect(formatsOnly_, &QPushButton::clicked, this,
            [this] { session_.setMode(UninstallSession::Mode::formatsOnly); });
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // The list
    list_ = addReviewList(layout, this, 14);
    connect(list_, &ReviewList::groupToggled, this, [this](const std::string& key, bool open) {
        // The key is put together exactly as in rebuild(), and the two must be changed together,
        // or a group's state is no longer remembered. A key that matches no kind is ignored.
        for (const auto& [kind, name] : RawEnumCases<RelatedKind>::cases)
            if (key == "relatedGroup:" + std::string(name)) open_[kind] = open;
    });

    // Footer
    const FooterBar bar = footerBar(this, "footerSummary");
    QWidget* footer = bar.bar;
    QHBoxLayout* footerLayout = bar.layout;
    summary_ = bar.summary;
    auto* figures = new QVBoxLayout();
    figures->setSpacing(2);
    detail_ = captionLabel({}, "footerDetail", footer);
    figures->addWidget(summary_);
    figures->addWidget(detail_);
    footerLayout->addLayout(figures);
    footerLayout->addStretch(1);
    QPushButton* cancel = sheetButton(localized("Cancel"), "cancel", footer);
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        // An empty std::function throws when called, so a view created without a cancel handler
        // needs this test.
        if (onCancel) onCancel();
    });
    moveToTrash_ = sheetButton(localized("Move to Trash"), "moveToTrash", footer);
    connect(moveToTrash_, &QPushButton::clicked, this, [this] { session_.run(); });
    footerLayout->addWidget(cancel);
    footerLayout->addWidget(moveToTrash_);
    layout->addWidget(footer);

    // These signals change which rows exist, so the list is made anew. The signals in one braced
    // list must have the same type, or the loop doesn't compile.
    for (auto signal : {&UninstallSession::modeChanged, &UninstallSession::relatedChanged,
                        &UninstallSession::noticeChanged, &UninstallSession::runningHostsChanged})
        connect(&session_, signal, this, &ReviewView::rebuild);
    // A changed tick leaves the set of rows as it is, so refreshing is enough. A rebuild here
    // would replace the rows, including the one whose click made the change.
    for (auto signal : {&UninstallSession::chosenInstancesChanged, &UninstallSession::chosenRelatedChanged})
        connect(&session_, signal, this, &ReviewView::sync);
    // Has to come last: it fills the list and, through sync(), uses the mode buttons, the footer
    // labels and the trash button created above.
    rebuild();
}

void ReviewView::rebuild() {
    std::vector<ReviewEntry> entries;
    const auto add = [&entries](const std::string& key, std::shared_ptr<ReviewLine> line) {
        entries.push_back({key, std::move(line)});
    };
    // Notices are added to the still empty list, so they stand above everything else in both
    // modes.
    addNotices(entries, session_.runningHosts(), session_.notice());

    if (session_.mode() == UninstallSession::Mode::formatsOnly) {
        add("formatsHint",
            std::make_shared<NoteLine>(localized("Related files stay in place, so the remaining formats keep working."),
                                       Icons::Tint::secondary, true));
        // Passing the session gives these rows their checkboxes. In the complete mode the same
        // rows get null and only show what will go.
        for (const PluginInstance& instance : session_.instances())
            add("instance:" + instance.path, std::make_shared<InstanceRow>(instance, &session_));
    } else {
        // The heading and the plug-in's files stand closer together than the parts of the review.
        add("pluginHeading", std::make_shared<HeadingLine>(localized("Plugin")));
        for (const PluginInstance& instance : session_.instances()) {
            // Sets the gap below the entry added last, before the next one follows. With two
            // instances, the heading and the first instance get the small gap, while the second
            // keeps the normal one towards the next part.
            entries.back().spacing = kPluginSpacing;
            add("instance:" + instance.path, std::make_shared<InstanceRow>(instance, nullptr));
        }

        const std::optional<RelatedResult>& related = session_.related();
        // No value means that the search hasn't delivered yet; a result with an empty item list
        // means that it finished and found nothing. The two must not be mixed up, as only the
        // first shows the progress.
        if (!related) {
            add("searching", std::make_shared<SearchingLine>());
        } else {
            if (related->items.empty())
                add("noRelated",
                    std::make_shared<NoteLine>(localized("No related files found."), Icons::Tint::secondary, true));
            // Groups follow the order of the enum's cases, whatever the order of the items found.
            // Within a group the items keep the order of the result.
            for (const auto& [kind, name] : RawEnumCases<RelatedKind>::cases) {
                std::vector<RelatedItem> items;
                for (const RelatedItem& item : related->items)
                    if (item.kind == kind) items.push_back(item);
                // A kind without items gets no heading.
                if (items.empty()) continue;
                // The key uses the case's raw name and not its translated label, so it is the same
                // in every language.
                ReviewEntry group{"relatedGroup:" + std::string(name),
                                  std::make_shared<RelatedGroupRow>(kind, items, session_)};
                // Installer records start closed; every group keeps its state while the review is shown.
                const auto open = open_.find(kind);
                group.expanded = open != open_.end() ? open->second : kind != RelatedKind::receipt;
                for (const RelatedItem& item : items)
                    group.children.push_back(
                        {"related:" + item.path, std::make_shared<RelatedRow>(item, session_, this)});
                entries.push_back(std::move(group));
            }
            // Independent of the items found, so this notice can also stand below "No related
            // files found."
            if (!related->unreadableLocations.empty())
                add("unreadableNotice",
                    std::make_shared<NoticeLine>(
                        "eye.slash.fill", Icons::Tint::orange,
                        localized("Couldn't search %@: there may be more files of this plugin there. You can grant "
                                  "access in System Settings › Privacy & Security › Files and Folders.",
                                  {CompleteTexts::locationNames(*related)})));
            if (related->keptSharedFiles >= 1)
                add("sharedNotice", std::make_shared<NoticeLine>("lock.fill", Icons::Tint::secondary,
                                                                 CompleteTexts::sharedNotice(*related)));
        }
    }
    // The new rows are in place before sync() refreshes the list and brings the footer up to date.
    list_->setEntries(std::move(entries));
    sync();
}

void ReviewView::sync() {
    {
        // Keeps the two buttons silent while their state follows the session; the braces end this
        // before the rest of the update.
        const QSignalBlocker a(complete_), b(formatsOnly_);
        // An exclusive group doesn't let its checked button be unchecked directly. On a change to
        // the formats mode this call therefore has no effect, and checking the other button in the
        // next line is what unchecks this one.
        complete_->setChecked(session_.mode() == UninstallSession::Mode::complete);
        formatsOnly_->setChecked(session_.mode() == UninstallSession::Mode::formatsOnly);
    }
    list_->refresh();
    // The count and the size both come from the session, so the footer reflects the current mode
    // and ticks without adding up the rows.
    const auto count = static_cast<long long>(session_.plannedPaths().size());
    summary_->setText(Count::items(count) + QStringLiteral(" · ") + bytes(session_.totalSize()));
    detail_->setText(session_.needsPassword()
                         ? localized("They'll be moved to the Trash. The administrator password is required.")
                         : localized("They'll be moved to the Trash."));
    // Only the complete mode waits for the search, since the formats mode leaves related files in
    // place.
    const bool searching = session_.mode() == UninstallSession::Mode::complete && !session_.related();
    // While the search runs, the button stays off even if the plug-in's own files already make the
    // count positive; otherwise the removal could start before the related files were listed. With
    // nothing chosen it is off in both modes.
    moveToTrash_->setEnabled(count > 0 && !searching);
}

} // namespace morvanel
