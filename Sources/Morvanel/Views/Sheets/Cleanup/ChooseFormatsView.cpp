/*
 * Shows the step of the cleanup where the user picks a goal and, for two of the goals, the formats
 * it applies to. The session holds the choices: clicks write to it, and its signals bring the view
 * up to date. A new goal or product list runs `rebuild()`, which replaces the scrolling body and
 * ends in `sync()`; changed choices or reductions run `sync()` alone. `sync()` sets the buttons
 * and checkboxes with their signals blocked, so showing the state does not write it back.
 */
#include "Morvanel/Views/Sheets/Cleanup/ChooseFormatsView.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupTexts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Model/RawEnum.h"
#include "MorvanelCore/Removal/FormatCleanup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvanel {
namespace {

using Goal = CleanupSession::Goal;

/// One format's checkbox with its badge, the DAWs that read it and what it touches; a click anywhere on the row
/// ticks or clears it.
class FormatChoiceRow : public QWidget {
public:
    // `countText` is fixed when the row is made; a new count appears when `rebuild()` makes new
    // rows.
    FormatChoiceRow(PluginFormat format, const QString& countText, QWidget* parent) : QWidget(parent) {
        // `fromUtf8` gets a bare pointer here and reads up to the terminating zero, so `rawValue`
        // has to return zero-terminated text.
        setObjectName(QStringLiteral("format:") + QString::fromUtf8(rawValue(format).data()));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        check_ = new QCheckBox(this);
        check_->setObjectName("formatCheck");
        check_->setAccessibleName(QString::fromStdString(label(format)));
        layout->addWidget(check_, 0, Qt::AlignTop);
        auto* badge = new FormatBadge(format, this);
        auto* badgeBox = new QWidget(this);
        // One width for the badge column, so the texts of all rows start at the same place
        // whatever the badge's own width.
        badgeBox->setFixedWidth(44);
        auto* badgeLayout = new QHBoxLayout(badgeBox);
        badgeLayout->setContentsMargins(0, 1, 0, 0);
        badgeLayout->addWidget(badge, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(badgeBox, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        QLabel* hint = plainLabel(CleanupTexts::hostsHint(format), this);
        hint->setObjectName("hostsHint");
        hint->setWordWrap(true);
        texts->addWidget(hint);
        QLabel* count = captionLabel(countText, "countText", this);
        count->setWordWrap(true);
        texts->addWidget(count);
        layout->addLayout(texts, 1);
    }
    QCheckBox* check() const { return check_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the row does nothing, as with an ordinary button. Going through
        // `click()` emits the checkbox's own signals, so a click on the row and one on the box
        // take the same path.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) check_->click();
    }

private:
    QCheckBox* check_;
};

QLabel* explanation(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent, Icons::Tint::secondary);
    label->setObjectName("explanation");
    label->setWordWrap(true);
    return label;
}

Notice* notice(const char* name, const QString& symbol, Icons::Tint tint, const QString& text, QWidget* parent) {
    auto* line = new Notice(symbol, tint, text, parent);
    line->setObjectName(name);
    return line;
}

} // namespace

// `reductions` matters only for the Intel goal; the other goals count from the session or its
// store.
QString ChooseFormatsView::summary(const CleanupSession& session, int reductions) {
    switch (session.goal()) {
    case Goal::keepFormats:
    case Goal::removeFormats: {
        // Counts the eligible products of the whole library, so ticking formats does not change
        // this number.
        const auto n = static_cast<long long>(FormatCleanup::eligible(session.store().products()).size());
        return n == 1 ? localized("1 plugin with several formats")
                      : localized("%lld plugins with several formats", {n});
    }
    case Goal::nativeOnly: {
        const auto n = static_cast<long long>(session.foreign().size());
        return n == 1 ? localized("1 plugin to review") : localized("%lld plugins to review", {n});
    }
    case Goal::removeIntelPart:
        // Elsewhere the list is empty whatever the library holds: a count would say it has no universal plugins.
        if (session.store().machine() != CPUArch::arm64) return {};
        // `Count::plugins` supplies the counted phrase, which fills the placeholder.
        return localized("%@ with an Intel part", {Count::plugins(reductions)});
    }
    return {};
}

// Keeps a reference to the session, which must outlive the view. `reductionCount` may be empty;
// `sync()` then counts the session's own reductions.
ChooseFormatsView::ChooseFormatsView(CleanupSession& session, std::function<void()> onCancel,
                                     std::function<int(const CleanupSession&)> reductionCount, QWidget* parent)
    : QWidget(parent), session_(session), reductionCount_(std::move(reductionCount)) {
    setObjectName("chooseFormats");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(10);
    QLabel* title = plainLabel(localized("Format Cleanup"), header);
    title->setObjectName("title");
    title->setFont(SheetFonts::title2(font()));
    headerLayout->addWidget(title);
    auto* picker = new QHBoxLayout();
    picker->setSpacing(0);
    // A button group is exclusive by default, so checking one goal unchecks the one before it.
    auto* goals = new QButtonGroup(this);
    const std::pair<Goal, QString> segments[] = {
        {Goal::keepFormats, localized("Keep Only Some Formats")},
        {Goal::removeFormats, localized("Remove Some Formats")},
        {Goal::nativeOnly, localized("Remove %@ Versions", {session.foreignLabel()})},
        {Goal::removeIntelPart, localized("Remove the Intel Part")},
    };
    // Indexed by the numeric value of the goal, so the order must follow the enum. `segments` has
    // to keep the same order, because `sync()` compares that value with a button's position.
    static const char* const names[] = {"goal:keepFormats", "goal:removeFormats", "goal:nativeOnly",
                                        "goal:removeIntelPart"};
    for (const auto& [goal, text] : segments) {
        auto* button = new QPushButton(text, header);
        button->setObjectName(names[static_cast<int>(goal)]);
        button->setCheckable(true);
        // Keeps Return with Next when one of the goal buttons has the focus in a dialog.
        button->setAutoDefault(false);
        button->setAccessibleDescription(localized("Goal"));
        goals->addButton(button);
        picker->addWidget(button);
        segments_.push_back(button);
        // `clicked` comes from an activation and not from `setChecked`, so `sync()` can't set the
        // goal through this. The goal is captured by value, as the loop variable is gone by the
        // time of a click.
        connect(button, &QPushButton::clicked, this, [this, goal = goal] { session_.setGoal(goal); });
    }
    picker->addStretch(1);
    headerLayout->addLayout(picker);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    const ScrolledList list = addScrolledList(layout, this, "choice", 14);
    // `rebuild()` replaces what is in this layout, while the header above and the footer below
    // stay.
    content_ = list.content;
    contentLayout_ = list.layout;

    const FooterBar footer = footerBar(this, "summary");
    QWidget* bar = footer.bar;
    QHBoxLayout* barLayout = footer.layout;
    summary_ = footer.summary;
    barLayout->addWidget(summary_);
    barLayout->addStretch(1);
    QPushButton* cancel = sheetButton(localized("Cancel"), "cancel", bar);
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    next_ = sheetButton(localized("Next"), "next", bar);
    next_->setDefault(true); // Return
    connect(next_, &QPushButton::clicked, this, [this] {
        // Asks the session again at the moment of the click and does not rely on the button's
        // enabled state alone.
        if (session_.canContinue()) session_.review();
    });
    barLayout->addWidget(cancel);
    barLayout->addWidget(next_);
    layout->addWidget(bar);

    // The goal and the products decide which rows exist, so these two signals rebuild the body.
    // The three between them change only ticks, the summary and Next, and keep the rows in place.
    connect(&session_, &CleanupSession::goalChanged, this, &ChooseFormatsView::rebuild);
    connect(&session_, &CleanupSession::keptFormatsChanged, this, &ChooseFormatsView::sync);
    connect(&session_, &CleanupSession::removedFormatsChanged, this, &ChooseFormatsView::sync);
    connect(&session_, &CleanupSession::reductionsChanged, this, &ChooseFormatsView::sync);
    connect(&session_.store(), &LibraryStore::productsChanged, this, &ChooseFormatsView::rebuild);
    // Has to come last: it ends in `sync()`, which uses the goal buttons, the summary label and
    // Next.
    rebuild();
}

void ChooseFormatsView::rebuild() {
    clearRows(contentLayout_);
    // The old closures hold raw pointers to checkboxes of the removed rows, so they must go before
    // the next `sync()` runs the list.
    syncs_.clear();
    QWidget* parent = content_;
    const Goal goal = session_.goal();
    const QString foreign = QString::fromStdString(session_.foreignLabel());

    if (goal == Goal::keepFormats || goal == Goal::removeFormats) {
        // Captured by value in the closures below. It stays right for the life of a row, because a
        // change of goal rebuilds the body.
        const bool keeping = goal == Goal::keepFormats;
        contentLayout_->addWidget(explanation(
            keeping ? localized("Choose the formats to keep: the others are removed from plugins that have more than "
                                "one. In the next step you can review and deselect individual plugins.")
                    : localized("Choose the formats to remove: all the others stay. In the next step you can review "
                                "and deselect individual plugins."),
            parent));
        for (PluginFormat format : session_.availableFormats()) {
            auto* row = new FormatChoiceRow(format, session_.countText(format), parent);
            QCheckBox* check = row->check();
            // The row is the connection's context, so the connection ends when the row is
            // destroyed.
            connect(check, &QCheckBox::toggled, row, [this, keeping, format](bool on) {
                // Works on a copy and hands the session the complete new set. With A and B kept,
                // ticking C passes A, B and C; clearing A after that passes B and C.
                std::set<PluginFormat> formats = keeping ? session_.keptFormats() : session_.removedFormats();
                if (on)
                    formats.insert(format);
                else
                    formats.erase(format);
                if (keeping)
                    session_.setKeptFormats(std::move(formats));
                else
                    session_.setRemovedFormats(std::move(formats));
            });
            // Reads the set from the session on every run, so a tick also follows a change made
            // elsewhere.
            syncs_.push_back([this, check, keeping, format] {
                const auto& formats = keeping ? session_.keptFormats() : session_.removedFormats();
                // Without the block, `setChecked` would emit `toggled`, and the handler above
                // would write to the session in the middle of an update.
                const QSignalBlocker block(check);
                check->setChecked(formats.count(format) > 0);
            });
            contentLayout_->addWidget(row);
        }
        contentLayout_->addWidget(notice(
            "safetyNotice", "checkmark.shield", Icons::Tint::blue,
            keeping ? localized("No plugin is left without formats: if none would remain, or none that works, the "
                                "plugin isn't touched. If what remains didn't open in a test, it's flagged separately. "
                                "Related files stay in place and everything can be restored from History.")
                    : localized("A plugin that only has the chosen formats would disappear completely: it appears in a "
                                "separate group and is removed only if you select it. If what remains didn't open in a "
                                "test, it's flagged separately. Related files stay in place and everything can be "
                                "restored from History."),
            parent));
    } else if (goal == Goal::nativeOnly) {
        // The remaining goals have no format rows, so `syncs_` stays empty and `sync()` only sets
        // the goal buttons and the footer.
        contentLayout_->addWidget(
            explanation(localized("If a plugin also has a native version for this Mac, its %@ copies are removed. In "
                                  "the next step you can review and deselect individual plugins.",
                                  {foreign}),
                        parent));
        contentLayout_->addWidget(notice(
            "safetyNotice", "checkmark.shield", Icons::Tint::blue,
            localized("Plugins that only exist as %@ versions stay: only those with a working native version are "
                      "touched. If the native one didn't open in a test, it's flagged separately. Related files stay "
                      "in place and everything can be restored from History.",
                      {foreign}),
            parent));
    } else if (session_.store().machine() != CPUArch::arm64) {
        // The Intel part is the one this machine runs: nothing here removes it.
        contentLayout_->addWidget(explanation(localized("Only an ARM Mac can remove the Intel part."), parent));
    } else {
        contentLayout_->addWidget(explanation(
            localized("Universal plugins contain code for both kinds of Mac, and this Mac only uses the ARM part. "
                      "Removing the Intel part only frees disk space: plugins don't get faster and don't use less "
                      "memory."),
            parent));
        contentLayout_->addWidget(notice("rosettaNotice", "exclamationmark.triangle.fill", Icons::Tint::orange,
                                         localized("If you open your DAW under Rosetta, the reduced plugins no longer "
                                                   "load there. Plugin updates bring the Intel part back."),
                                         parent));
        contentLayout_->addWidget(notice(
            "safetyNotice", "checkmark.shield", Icons::Tint::blue,
            localized("Only VST3, AU and CLAP plugins whose ARM part opened in a test are changed, and only if their "
                      "signature stays valid. The original goes to the Trash and can be restored from History. Some "
                      "plugins check their own files and may refuse to start: test them before emptying the Trash."),
            parent));
    }
    // Takes up the spare height, so a short body stays at the top.
    contentLayout_->addStretch(1);
    // New checkboxes start unticked; this gives them the session's state before the user sees
    // them.
    sync();
}

void ChooseFormatsView::sync() {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const QSignalBlocker block(segments_[i]);
        // A checked button in an exclusive group can't be unchecked directly; checking another one
        // does that. Going from goal value 0 to 2, the call on button 0 has no effect, and the
        // call on button 2 checks it and clears button 0.
        segments_[i]->setChecked(static_cast<int>(session_.goal()) == static_cast<int>(i));
    }
    for (const auto& update : syncs_) update();
    // A count function given by the caller takes precedence over the size of the session's list.
    const int reductions = reductionCount_ ? reductionCount_(session_) : static_cast<int>(session_.reductions().size());
    summary_->setText(summary(session_, reductions));
    // Disabling Next also stops Return from going on while the session can't continue.
    next_->setEnabled(session_.canContinue());
}

} // namespace morvanel
