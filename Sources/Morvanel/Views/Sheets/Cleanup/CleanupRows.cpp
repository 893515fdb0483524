#include "Morvanel/Views/Sheets/Cleanup/CleanupRows.h"

#include "Morvanel/Views/Sheets/Cleanup/CleanupTexts.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Support/Format.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace morvanel {
namespace {

QLabel* sizeLabel(int64_t bytes, QWidget* parent) {
    QLabel* size = plainLabel(QString::fromStdString(Format::bytes(bytes)), parent, Icons::Tint::secondary);
    size->setObjectName("size");
    size->setFont(SheetFonts::caption(parent->font()));
    size->setFixedWidth(66);
    size->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return size;
}

QLabel* warningLabel(const QString& text, QWidget* parent) {
    QLabel* warning = plainLabel(text, parent, Icons::Tint::orange);
    warning->setObjectName("warning");
    warning->setFont(SheetFonts::caption(parent->font()));
    warning->setWordWrap(true);
    return warning;
}

} // namespace

// ---- CandidateRow ----

CandidateRow::CandidateRow(CleanupCandidate candidate, CleanupSession& session, QWidget* parent)
    : QWidget(parent), candidate_(std::move(candidate)), session_(session) {
    setObjectName("candidateRow");
    setProperty("id", QString::fromStdString(candidate_.id()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    check_ = new QCheckBox(this);
    check_->setObjectName("candidateCheck");
    check_->setAccessibleName(QString::fromStdString(candidate_.product.name));
    check_->setEnabled(CleanupSession::selectable.count(candidate_.verdict) > 0);
    const std::string id = candidate_.id();
    connect(check_, &QCheckBox::toggled, this, [this, id](bool on) {
        std::set<std::string> chosen = session_.chosen();
        if (on)
            chosen.insert(id);
        else
            chosen.erase(id);
        session_.setChosen(std::move(chosen));
    });
    layout->addWidget(check_, 0, Qt::AlignTop);

    auto* texts = new CheckLabel(check_, this);
    QLabel* name = plainLabel(QString::fromStdString(candidate_.product.name), texts);
    name->setObjectName("name");
    texts->column()->addWidget(name);
    QLabel* vendor = captionLabel(QString::fromStdString(candidate_.product.vendor), "vendor", texts);
    texts->column()->addWidget(vendor);
    if (const auto warning = CleanupTexts::warning(candidate_))
        texts->column()->addWidget(warningLabel(*warning, texts));
    layout->addWidget(texts, 1, Qt::AlignTop);
    layout->addSpacing(12);

    auto* chips = new QHBoxLayout();
    chips->setSpacing(4);
    for (const PluginInstance& file : candidate_.kept) chips_.push_back(new FormatChip(file, false, session_, this));
    for (const PluginInstance& file : candidate_.removed) chips_.push_back(new FormatChip(file, true, session_, this));
    for (FormatChip* chip : chips_) chips->addWidget(chip);
    layout->addLayout(chips);
    layout->setAlignment(chips, Qt::AlignTop);
    layout->addWidget(sizeLabel(candidate_.removedSize(), this), 0, Qt::AlignTop);
    sync();
}

void CandidateRow::sync() {
    {
        const QSignalBlocker block(check_);
        check_->setChecked(session_.chosen().count(candidate_.id()) > 0);
    }
    for (FormatChip* chip : chips_) chip->sync();
}

// ---- LeftoverRow ----

LeftoverRow::LeftoverRow(AAXLeftover leftover, CleanupSession& session, QWidget* parent)
    : QWidget(parent), leftover_(std::move(leftover)), session_(session) {
    setObjectName("leftoverRow");
    setProperty("path", QString::fromStdString(leftover_.path));
    setToolTip(QString::fromStdString(leftover_.path));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    check_ = new QCheckBox(this);
    check_->setObjectName("leftoverCheck");
    check_->setAccessibleName(QString::fromStdString(leftover_.name()));
    const std::string path = leftover_.path;
    connect(check_, &QCheckBox::toggled, this, [this, path](bool on) {
        std::set<std::string> chosen = session_.chosenLeftovers();
        if (on)
            chosen.insert(path);
        else
            chosen.erase(path);
        session_.setChosenLeftovers(std::move(chosen));
    });
    layout->addWidget(check_, 0, Qt::AlignTop);

    auto* texts = new CheckLabel(check_, this);
    QLabel* name = plainLabel(QString::fromStdString(leftover_.name()), texts);
    name->setObjectName("name");
    texts->column()->addWidget(name);
    auto* description = new ElidedLabel(CleanupTexts::leftoverDescription(leftover_), texts, Icons::Tint::secondary);
    description->setObjectName("description");
    description->setFont(SheetFonts::caption(font()));
    texts->column()->addWidget(description);
    warning_ = warningLabel({}, texts);
    texts->column()->addWidget(warning_);
    layout->addWidget(texts, 1, Qt::AlignTop);
    layout->addSpacing(12);
    if (leftover_.sizeBytes >= 1) layout->addWidget(sizeLabel(leftover_.sizeBytes, this), 0, Qt::AlignTop);
    sync();
}

void LeftoverRow::sync() {
    const std::vector<PluginInstance> blockers = session_.blockers(leftover_);
    const auto warning = CleanupTexts::leftoverWarning(blockers);
    warning_->setText(warning.value_or(QString()));
    warning_->setVisible(warning.has_value());
    check_->setEnabled(!warning);
    const QSignalBlocker block(check_);
    check_->setChecked(blockers.empty() && session_.chosenLeftovers().count(leftover_.path) > 0);
}

} // namespace morvanel
