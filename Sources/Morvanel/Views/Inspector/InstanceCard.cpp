/*
 * Builds the card for one installed file, together with the button row at its foot. The card is
 * assembled once, top to bottom, in its constructor from its own copy of the instance; later
 * changes in tests are handled by the probe widgets inside it, which get the store themselves. The
 * button row replaces a standard layout: one width test decides between side by side and stacked,
 * and its size hints, height and placement all rest on that test.
 */
#include "Morvanel/Views/Inspector/InstanceCard.h"

#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Inspector/ProbeControls.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/PlatformNames.h"
#include "Morvanel/Views/Support/ValueLabel.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "MorvanelCore/Support/Format.h"
#include "MorvanelCore/Testing/Testability.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace morvanel {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

/// A file's issue: the warning symbol and the issue's label, red when it keeps the file from loading.
QWidget* issueLine(PluginIssue issue, QWidget* parent) {
    // The same tint serves the symbol and the text, and is also stored as a property on the line,
    // so it can be read back without looking at pixels.
    const Icons::Tint tint = isBlocking(issue) ? Icons::Tint::red : Icons::Tint::orange;
    auto* line = new QWidget(parent);
    line->setObjectName("issue");
    line->setProperty("tint", static_cast<int>(tint));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    const QFont caption = SheetFonts::caption(parent->font());
    const QColor color = Icons::color(tint, parent->palette());
    auto* icon = new QLabel(line);
    icon->setPixmap(Icons::pixmap("exclamationmark.triangle.fill", color, QFontMetrics(caption).height(),
                                  parent->devicePixelRatioF()));
    // Stays beside the first line of text when the label wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel* text = plainLabel(qs(label(issue)), line, tint);
    text->setObjectName("issueText");
    text->setFont(caption);
    text->setWordWrap(true);
    // With the width hint ignored, a long issue wraps within the card instead of forcing it wider.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text, 1);
    return line;
}

} // namespace

// The height is fixed to what the row asks for through heightForWidth(), so spare space in the
// card does not pull the buttons apart.
ActionRow::ActionRow(QWidget* parent) : QWidget(parent) {
    setObjectName("actions");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The row becomes the button's parent and shows buttons in the order added. Add them before the
// row is first shown, since they get their positions only in resizeEvent().
void ActionRow::addButton(QWidget* button) {
    button->setParent(this);
    buttons_.push_back(button);
    updateGeometry();
}

// Spacing counts between buttons only: widths of 80 and 150 need 80 + 150 + 6 = 236. The max()
// keeps an empty row at 0 instead of minus one spacing.
bool ActionRow::fits(int width) const {
    int needed = 0;
    for (QWidget* b : buttons_) needed += b->sizeHint().width();
    return needed + kSpacing * std::max(0, static_cast<int>(buttons_.size()) - 1) <= width;
}

bool ActionRow::isStacked() const {
    return !fits(width());
}

// Asks for the side-by-side width, so the height that goes with it is that of a single line.
QSize ActionRow::sizeHint() const {
    int width = 0;
    for (QWidget* b : buttons_) width += b->sizeHint().width();
    width += kSpacing * std::max(0, static_cast<int>(buttons_.size()) - 1);
    return {width, heightForWidth(width)};
}

// The widest single button is enough, because the row can stack. The height is worked out for that
// narrow width and so normally covers the stacked form.
QSize ActionRow::minimumSizeHint() const {
    int width = 0;
    for (QWidget* b : buttons_) width = std::max(width, b->minimumSizeHint().width());
    return {width, heightForWidth(width)};
}

// Two buttons 24 high need 24 side by side, but 24 + 24 + 6 = 54 when stacked.
int ActionRow::heightForWidth(int width) const {
    int height = 0;
    if (fits(width)) {
        for (QWidget* b : buttons_) height = std::max(height, b->sizeHint().height());
        return height;
    }
    for (QWidget* b : buttons_) height += b->sizeHint().height();
    return height + kSpacing * std::max(0, static_cast<int>(buttons_.size()) - 1);
}

// Must agree with heightForWidth(): the same width test and the same size hints, or buttons would
// run past the height the layout granted. A button wider than the row is narrowed to the row's
// width.
void ActionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool sideBySide = fits(width());
    int x = 0;
    int y = 0;
    for (QWidget* b : buttons_) {
        const QSize size = b->sizeHint();
        b->setGeometry(x, y, std::min(size.width(), width()), size.height());
        if (sideBySide)
            x += size.width() + kSpacing;
        else
            y += size.height() + kSpacing;
    }
}

// `instance` and `onUninstall` are moved into the members first, so the body has to read the
// members. The order of creation is the order on the card, and the badge has to exist before the
// test button, which takes the badge's button as an argument.
InstanceCard::InstanceCard(LibraryStore& store, PluginInstance instance, std::function<void()> onUninstall,
                           QWidget* parent)
    : QWidget(parent), instance_(std::move(instance)), onUninstall_(std::move(onUninstall)) {
    setObjectName("instanceCard");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    // Header: the test badge, the version, the architecture class.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    badge_ = new ProbeBadgeView(store, instance_, this);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    // Two lines at most: "4.1 (from the installer)" beside a test mark and a wide badge breaks rather than lose words.
    auto* version = new ValueLabel(versionText(instance_), this, 2);
    version->setObjectName("versionText");
    QFont medium = version->font();
    medium.setWeight(QFont::Medium);
    version->setFont(medium);
    header->addWidget(version, 1, Qt::AlignVCenter);
    header->addWidget(new ArchBadge(instance_.archClass, this), 0, Qt::AlignVCenter);
    layout->addLayout(header);

    for (const PluginIssue issue : instance_.issues) layout->addWidget(issueLine(issue, this));

    // Has a place in the layout at all times but hides itself while there is nothing to say about
    // a test.
    statusLine_ = new ProbeStatusLineView(store, instance_, this);
    layout->addWidget(statusLine_);

    // The properties: a secondary label at the end of its column, the value beside it.
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(3);
    // Spare width goes to the values, so the label column stays as narrow as its longest label.
    grid_->setColumnStretch(1, 1);
    // The order of these calls is the order on screen and in rows(). Values the file does not have
    // leave out their row rather than show an empty one.
    addRow(localized("Architectures"), architecturesText(instance_));
    if (const auto build = buildRowValue(instance_)) addRow(localized("Build"), *build);
    addRow(localized("Size"), qs(Format::bytes(instance_.sizeBytes)));
    addRow(localized("Location"), qs(label(instance_.scope)));
    addRow(localized("Signature"), signatureText(instance_));
    if (instance_.bundleID) addRow(localized("Bundle ID"), qs(*instance_.bundleID));
    if (instance_.modified) addRow(localized("Modified"), abbreviatedDate(*instance_.modified));
    if (instance_.symlinkTarget) addRow(localized("Linked to"), qs(*instance_.symlinkTarget));
    layout->addLayout(grid_);

    // The path, at most two lines, and the way to reveal the file.
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(6);
    auto* path = new ValueLabel(qs(instance_.path), this, 2);
    path->setObjectName("path");
    path->setFont(SheetFonts::caption2(font()));
    // Changes one role in a copy of the label's palette, so its other colours stay as they were.
    QPalette secondary = path->palette();
    secondary.setColor(QPalette::WindowText, Icons::color(Icons::Tint::secondary, palette()));
    path->setPalette(secondary);
    pathRow->addWidget(path, 1, Qt::AlignTop);
    auto* reveal = new QToolButton(this);
    reveal->setObjectName("showInFinder");
    reveal->setAutoRaise(true);
    reveal->setIcon(Icons::icon("arrow.right.circle", Icons::Tint::secondary));
    // The symbol is as high as caption text, with 2 pixels of button around it on each side: text
    // 14 high gives a button 18 by 18.
    const int side = QFontMetrics(SheetFonts::caption(font())).height();
    reveal->setIconSize(QSize(side, side));
    reveal->setFixedSize(side + 4, side + 4);
    reveal->setToolTip(PlatformNames::text("Show in Finder"));
    reveal->setAccessibleName(PlatformNames::text("Show in Finder"));
    // Passing `this` as context ends the connection with the card, so the captured pointer cannot
    // outlive it.
    connect(reveal, &QToolButton::clicked, this, [this] { PluginTable::showInFileManager(instance_.path, this); });
    pathRow->addWidget(reveal, 0, Qt::AlignTop);
    layout->addLayout(pathRow);

    // The buttons: testing for a file the tests take here, uninstalling it alone when it is not the only one.
    const bool testable = !probeRefusal(instance_, store.machine());
    if (testable || onUninstall_) {
        auto* actions = new ActionRow(this);
        QFont small = font();
        // One point below the card's font, but not under 6: 13 becomes 12, while 6.5 becomes 6.
        small.setPointSizeF(std::max<qreal>(6, small.pointSizeF() - 1));
        if (testable) {
            probeButton_ = new ProbeButton(store, instance_, badge_->button(), actions);
            probeButton_->setFont(small);
            actions->addButton(probeButton_);
        }
        if (onUninstall_) {
            uninstallButton_ = new QPushButton(Icons::icon("trash"), localized("Uninstall Only This Format…"), actions);
            uninstallButton_->setObjectName("uninstallFormat");
            uninstallButton_->setAutoDefault(false);
            uninstallButton_->setFont(small);
            // No check for an empty function is needed, because the button is made only when
            // `onUninstall_` is set.
            connect(uninstallButton_, &QPushButton::clicked, this, [this] { onUninstall_(); });
            actions->addButton(uninstallButton_);
        }
        layout->addWidget(actions);
    }
}

// Appends below the rows already present. A new QGridLayout counts one row before it holds
// anything, so the first pair lands at index 1 and index 0 stays empty without taking visible
// space.
void InstanceCard::addRow(const QString& label, const QString& value) {
    const int row = grid_->rowCount();
    const QFont caption = SheetFonts::caption(font());
    QLabel* name = plainLabel(label, this, Icons::Tint::secondary);
    name->setObjectName("rowLabel");
    name->setFont(caption);
    grid_->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* shown = new ValueLabel(value, this);
    shown->setObjectName("rowValue");
    shown->setFont(caption);
    grid_->addWidget(shown, row, 1);
}

std::vector<std::pair<QString, QString>> InstanceCard::rows() const {
    std::vector<std::pair<QString, QString>> out;
    for (int row = 0; row < grid_->rowCount(); ++row) {
        QLayoutItem* name = grid_->itemAtPosition(row, 0);
        QLayoutItem* value = grid_->itemAtPosition(row, 1);
        // Passes over the empty row at index 0 that addRow() leaves.
        if (!name || !value) continue;
        // The casts rely on addRow() being the one place that fills the grid: a QLabel in column 0
        // and a ValueLabel in column 1. Putting another kind of widget there would break them.
        out.emplace_back(static_cast<QLabel*>(name->widget())->text(),
                         static_cast<ValueLabel*>(value->widget())->value());
    }
    return out;
}

// The text colour at 5 % opacity gives a faint ground in light and dark palettes alike. Child
// widgets are painted after it, on top.
void InstanceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, fill);
}

} // namespace morvanel
