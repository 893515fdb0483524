#include "Morvanel/Views/Sheets/Uninstall/UninstallReview.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "MorvanelCore/Support/Format.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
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

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

QString joined(const std::vector<std::string>& parts, const QString& separator, std::size_t limit = SIZE_MAX) {
    QStringList list;
    for (std::size_t i = 0; i < parts.size() && i < limit; ++i) list << qs(parts[i]);
    return list.join(separator);
}

/// A label in the caption size with digits of even width.
QLabel* sizeLabel(int64_t size, QWidget* parent) {
    QLabel* label = plainLabel(bytes(size), parent, Icons::Tint::secondary);
    QFont font = SheetFonts::caption(parent->font());
    label->setFont(font);
    return label;
}

QCheckBox* plainCheckBox(QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

/// One related item: its checkbox, name, folder, reasons, warnings, confidence, size and a way to reveal it.
QWidget* relatedRow(const RelatedItem& item, UninstallSession& session, std::vector<std::function<void()>>& syncs,
                    QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("relatedRow");
    row->setProperty("path", qs(item.path));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    QCheckBox* check = plainCheckBox(row);
    check->setObjectName("relatedCheck");
    check->setProperty("path", qs(item.path));
    check->setAccessibleName(localized("Include %@", {lastComponent(item.path)}));
    const std::string path = item.path;
    QObject::connect(check, &QCheckBox::toggled, row,
                     [&session, path](bool on) { session.setRelatedChosen(path, on); });
    syncs.push_back([check, &session, path] {
        const QSignalBlocker block(check);
        check->setChecked(session.chosenRelated().count(path) > 0);
    });
    layout->addWidget(check, 0, Qt::AlignTop);

    auto* text = new QWidget(row);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* name = new ElidedLabel(qs(lastComponent(item.path)), text);
    name->setObjectName("relatedName");
    column->addWidget(name);
    auto* folder = new ElidedLabel(qs(folderOf(item.path)), text, Icons::Tint::secondary);
    folder->setObjectName("relatedFolder");
    folder->setFont(SheetFonts::caption(row->font()));
    folder->setToolTip(qs(item.path));
    column->addWidget(folder);
    if (!item.reasons.empty()) {
        QLabel* reasons = plainLabel(joined(item.reasons, QStringLiteral(" · ")), text, Icons::Tint::tertiary);
        reasons->setObjectName("relatedReasons");
        reasons->setFont(SheetFonts::caption2(row->font()));
        reasons->setWordWrap(true);
        reasons->setMaximumHeight(reasons->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(reasons);
    }
    if (!item.sharedWith.empty()) {
        QWidget* shared = symbolLabel("exclamationmark.triangle.fill", Icons::Tint::orange,
                                      localized("Also used by %@", {joined(item.sharedWith, ", ", 3)}),
                                      SheetFonts::caption(row->font()), text);
        shared->setObjectName("sharedWith");
        column->addWidget(shared);
    }
    if (item.mayHoldUserData) {
        QWidget* user = symbolLabel("person.fill", Icons::Tint::orange, localized("May contain data you created"),
                                    SheetFonts::caption(row->font()), text);
        user->setObjectName("userData");
        column->addWidget(user);
    }
    layout->addWidget(text, 1);
    layout->addSpacing(8);

    QLabel* badge = plainLabel(qs(label(item.confidence)), row,
                               item.confidence == Confidence::possible ? Icons::Tint::secondary : Icons::Tint::plain);
    badge->setObjectName("confidence");
    QFont badgeFont = SheetFonts::caption2(row->font());
    badgeFont.setWeight(QFont::Medium);
    badge->setFont(badgeFont);
    badge->setToolTip(CompleteTexts::confidenceHelp(item.confidence));
    badge->setContentsMargins(6, 2, 6, 2);
    badge->setStyleSheet("QLabel { background: rgba(128, 128, 128, 40); border-radius: 7px; }");
    layout->addWidget(badge, 0, Qt::AlignTop);

    QLabel* size = sizeLabel(item.sizeBytes, row);
    size->setObjectName("relatedSize");
    size->setMinimumWidth(58);
    size->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(size, 0, Qt::AlignTop);

    auto* reveal = new QToolButton(row);
    reveal->setObjectName("reveal");
    reveal->setAutoRaise(true);
    reveal->setIcon(Icons::icon("arrow.right.circle", Icons::Tint::secondary));
    reveal->setToolTip(localized("Show in Finder"));
    reveal->setAccessibleName(localized("Show in Finder"));
    QObject::connect(reveal, &QToolButton::clicked, row, [path] { PluginTable::showInFileManager(path); });
    layout->addWidget(reveal, 0, Qt::AlignTop);
    return row;
}

/// The items of one kind under a checkbox for them all, collapsible.
QWidget* relatedGroup(RelatedKind kind, std::vector<RelatedItem> items, UninstallSession& session,
                      std::vector<std::function<void()>>& syncs, QWidget* parent) {
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("relatedGroup:") + qs(std::string(rawValue(kind))));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    auto* disclosure = new QToolButton(group);
    disclosure->setObjectName("disclosure");
    disclosure->setAutoRaise(true);
    disclosure->setCheckable(true);
    const bool expanded = kind != RelatedKind::receipt;
    disclosure->setChecked(expanded);
    disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    header->addWidget(disclosure);
    auto* check = new GroupCheckBox(qs(label(kind)), group);
    check->setObjectName("groupCheck");
    check->setTristate(true);
    check->setFont(SheetFonts::headline(group->font()));
    header->addWidget(check);
    int64_t total = 0;
    for (const RelatedItem& item : items) total += item.sizeBytes;
    QLabel* size = sizeLabel(total, group);
    size->setObjectName("groupSize");
    header->addWidget(size);
    header->addStretch(1);
    layout->addLayout(header);

    auto* body = new QWidget(group);
    body->setObjectName("groupItems");
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(22, 6, 0, 0);
    rows->setSpacing(8);
    for (const RelatedItem& item : items) rows->addWidget(relatedRow(item, session, syncs, body));
    body->setVisible(expanded);
    layout->addWidget(body);
    QObject::connect(disclosure, &QToolButton::toggled, group, [disclosure, body](bool on) {
        disclosure->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(on);
    });

    std::vector<std::string> paths;
    for (const RelatedItem& item : items) paths.push_back(item.path);
    QObject::connect(check, &GroupCheckBox::allRequested, group, [&session, paths](bool on) {
        std::set<std::string> chosen = session.chosenRelated();
        for (const std::string& path : paths) {
            if (on)
                chosen.insert(path);
            else
                chosen.erase(path);
        }
        session.setChosenRelated(std::move(chosen));
    });
    syncs.push_back([check, &session, paths] {
        std::size_t chosen = 0;
        for (const std::string& path : paths) chosen += session.chosenRelated().count(path);
        const QSignalBlocker block(check);
        check->setCheckState(chosen == 0 ? Qt::Unchecked : chosen == paths.size() ? Qt::Checked : Qt::PartiallyChecked);
    });
    return group;
}

} // namespace

// ---- Texts ----

QString CompleteTexts::locationNames(const RelatedResult& result) {
    std::vector<std::string> names;
    for (const std::string& place : result.unreadableLocations) names.push_back(lastComponent(place));
    return joined(names, localized(" and "));
}

QString CompleteTexts::sharedNames(const RelatedResult& result) {
    const QString first = joined(result.keptSharedWith, ", ", 3);
    if (result.keptSharedWith.size() < 4) return first;
    return localized("%@ and %lld more", {first, static_cast<long long>(result.keptSharedWith.size() - 3)});
}

QString CompleteTexts::sharedNotice(const RelatedResult& result) {
    if (result.keptSharedFiles == 1)
        return localized("1 item installed with this plugin stays in place: %@ also use it.", {sharedNames(result)});
    return localized("%lld items installed with this plugin stay in place: %@ also use them.",
                     {static_cast<long long>(result.keptSharedFiles), sharedNames(result)});
}

QString CompleteTexts::confidenceHelp(Confidence confidence) {
    switch (confidence) {
    case Confidence::possible: return localized("Just a hint: deliberately not selected");
    case Confidence::likely: return localized("Recognized by name: check before continuing");
    case Confidence::certain: return localized("Recorded by the installer or with the plugin's exact identifier");
    }
    return {};
}

// ---- InstanceLine ----

InstanceLine::InstanceLine(const PluginInstance& instance, QWidget* parent) : QWidget(parent) {
    setObjectName("instanceLine");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new FormatBadge(instance.format, this));
    QLabel* version = plainLabel(instance.version ? qs(*instance.version) : QStringLiteral("—"), this);
    version->setObjectName("instanceVersion");
    QFont versionFont = font();
    version->setFont(versionFont);
    layout->addWidget(version);
    auto* path = new ElidedLabel(qs(instance.path), this, Icons::Tint::secondary);
    path->setObjectName("instancePath");
    path->setFont(SheetFonts::caption(font()));
    path->setToolTip(qs(instance.path));
    layout->addWidget(path, 1);
    layout->addSpacing(8);
    QLabel* size = sizeLabel(instance.sizeBytes, this);
    size->setObjectName("instanceSize");
    layout->addWidget(size);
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
    const auto& products = session.products();
    QLabel* title = plainLabel(
        localized("Uninstall %@", {products.size() == 1 ? qs(products.front().name)
                                                        : Count::plugins(static_cast<long long>(products.size()))}),
        header);
    title->setObjectName("title");
    title->setFont(SheetFonts::title2(font()));
    headerLayout->addWidget(title);
    auto* picker = new QHBoxLayout();
    picker->setSpacing(0);
    complete_ = new QPushButton(localized("Complete, with related files"), header);
    complete_->setObjectName("modeComplete");
    formatsOnly_ = new QPushButton(localized("Only some formats"), header);
    formatsOnly_->setObjectName("modeFormatsOnly");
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
    connect(complete_, &QPushButton::clicked, this, [this] { session_.setMode(UninstallSession::Mode::complete); });
    connect(formatsOnly_, &QPushButton::clicked, this,
            [this] { session_.setMode(UninstallSession::Mode::formatsOnly); });
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // Scrolled content
    const ScrolledList list = addScrolledList(layout, this, "review", 14);
    content_ = list.content;
    contentLayout_ = list.layout;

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
        if (onCancel) onCancel();
    });
    moveToTrash_ = sheetButton(localized("Move to Trash"), "moveToTrash", footer);
    connect(moveToTrash_, &QPushButton::clicked, this, [this] { session_.run(); });
    footerLayout->addWidget(cancel);
    footerLayout->addWidget(moveToTrash_);
    layout->addWidget(footer);

    for (auto signal : {&UninstallSession::modeChanged, &UninstallSession::relatedChanged,
                        &UninstallSession::noticeChanged, &UninstallSession::runningHostsChanged})
        connect(&session_, signal, this, &ReviewView::rebuild);
    for (auto signal : {&UninstallSession::chosenInstancesChanged, &UninstallSession::chosenRelatedChanged})
        connect(&session_, signal, this, &ReviewView::sync);
    rebuild();
}

void ReviewView::rebuild() {
    clearRows(contentLayout_);
    syncs_.clear();
    QWidget* parent = content_;

    if (!session_.runningHosts().empty()) {
        auto* notice = new Notice("exclamationmark.triangle.fill", Icons::Tint::orange,
                                  localized("%@ is open: close it before continuing, or it may freeze.",
                                            {joined(session_.runningHosts(), ", ")}),
                                  parent);
        notice->setObjectName("runningHostsNotice");
        contentLayout_->addWidget(notice);
    }
    if (session_.notice()) {
        auto* notice = new Notice("info.circle.fill", Icons::Tint::blue, qs(*session_.notice()), parent);
        notice->setObjectName("sessionNotice");
        contentLayout_->addWidget(notice);
    }

    if (session_.mode() == UninstallSession::Mode::formatsOnly) {
        QLabel* hint = plainLabel(localized("Related files stay in place, so the remaining formats keep working."),
                                  parent, Icons::Tint::secondary);
        hint->setObjectName("formatsHint");
        hint->setFont(SheetFonts::callout(font()));
        contentLayout_->addWidget(hint);
        for (const PluginInstance& instance : session_.instances()) {
            auto* row = new QWidget(parent);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            QCheckBox* check = plainCheckBox(row);
            check->setObjectName("instanceCheck");
            check->setProperty("path", qs(instance.path));
            const std::string path = instance.path;
            connect(check, &QCheckBox::toggled, row, [this, path](bool on) { session_.setInstanceChosen(path, on); });
            syncs_.push_back([this, check, path] {
                const QSignalBlocker block(check);
                check->setChecked(session_.chosenInstances().count(path) > 0);
            });
            rowLayout->addWidget(check);
            rowLayout->addWidget(new InstanceLine(instance, row), 1);
            contentLayout_->addWidget(row);
        }
    } else {
        auto* plugins = new QWidget(parent);
        auto* pluginsLayout = new QVBoxLayout(plugins);
        pluginsLayout->setContentsMargins(0, 0, 0, 0);
        pluginsLayout->setSpacing(6);
        QLabel* heading = plainLabel(localized("Plugin"), plugins);
        heading->setFont(SheetFonts::headline(font()));
        pluginsLayout->addWidget(heading);
        for (const PluginInstance& instance : session_.instances())
            pluginsLayout->addWidget(new InstanceLine(instance, plugins));
        contentLayout_->addWidget(plugins);

        const std::optional<RelatedResult>& related = session_.related();
        if (!related) {
            auto* searching = new QWidget(parent);
            searching->setObjectName("searching");
            auto* row = new QHBoxLayout(searching);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            auto* spinner = new QProgressBar(searching);
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedWidth(60);
            row->addWidget(spinner, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            texts->addWidget(plainLabel(localized("Searching for related files…"), searching, Icons::Tint::secondary));
            QLabel* access = plainLabel(
                localized("If macOS asks for access to Documents or Music, answer so the search can continue."),
                searching, Icons::Tint::tertiary);
            access->setFont(SheetFonts::caption(font()));
            access->setWordWrap(true);
            texts->addWidget(access);
            row->addLayout(texts, 1);
            contentLayout_->addWidget(searching);
        } else {
            if (related->items.empty()) {
                QLabel* none = plainLabel(localized("No related files found."), parent, Icons::Tint::secondary);
                none->setObjectName("noRelated");
                none->setFont(SheetFonts::callout(font()));
                contentLayout_->addWidget(none);
            }
            for (const auto& [kind, name] : RawEnumCases<RelatedKind>::cases) {
                (void)name;
                std::vector<RelatedItem> items;
                for (const RelatedItem& item : related->items)
                    if (item.kind == kind) items.push_back(item);
                if (!items.empty())
                    contentLayout_->addWidget(relatedGroup(kind, std::move(items), session_, syncs_, parent));
            }
            if (!related->unreadableLocations.empty()) {
                auto* notice = new Notice(
                    "eye.slash.fill", Icons::Tint::orange,
                    localized("Couldn't search %@: there may be more files of this plugin there. You can grant access "
                              "in System Settings › Privacy & Security › Files and Folders.",
                              {CompleteTexts::locationNames(*related)}),
                    parent);
                notice->setObjectName("unreadableNotice");
                contentLayout_->addWidget(notice);
            }
            if (related->keptSharedFiles >= 1) {
                auto* notice =
                    new Notice("lock.fill", Icons::Tint::secondary, CompleteTexts::sharedNotice(*related), parent);
                notice->setObjectName("sharedNotice");
                contentLayout_->addWidget(notice);
            }
        }
    }
    contentLayout_->addStretch(1);
    sync();
}

void ReviewView::sync() {
    {
        const QSignalBlocker a(complete_), b(formatsOnly_);
        complete_->setChecked(session_.mode() == UninstallSession::Mode::complete);
        formatsOnly_->setChecked(session_.mode() == UninstallSession::Mode::formatsOnly);
    }
    for (const auto& update : syncs_) update();
    const auto count = static_cast<long long>(session_.chosenPaths().size());
    summary_->setText(Count::items(count) + QStringLiteral(" · ") + bytes(session_.totalSize()));
    detail_->setText(session_.needsPassword()
                         ? localized("They'll be moved to the Trash. The administrator password is required.")
                         : localized("They'll be moved to the Trash."));
    const bool searching = session_.mode() == UninstallSession::Mode::complete && !session_.related();
    moveToTrash_->setEnabled(count > 0 && !searching);
}

} // namespace morvanel
