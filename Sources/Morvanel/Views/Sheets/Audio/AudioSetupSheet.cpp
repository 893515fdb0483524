/*
 * Puts a fixed-size form over an `AudioSetupModel`: two pickers write each change straight to the
 * model, and Save or Cancel ends the dialog. The model is loaded first, then each picker is filled
 * and only then connected. A successful Save closes through the base class, while the other
 * endings pass through `done()`, which cancels the model. The destructor cancels once more for a
 * sheet that is destroyed without being answered.
 */
#include "Morvanel/Views/Sheets/Audio/AudioSetupSheet.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvanel {
namespace {

/// Resumes the tests waiting for the setup, unless the store has gone first.
std::function<void()> finisher(LibraryStore& store) {
    // The guarded pointer turns null when the store is destroyed, so a late call does nothing.
    return [store = QPointer<LibraryStore>(&store)] {
        if (store) store->finishAudioSetup();
    };
}

} // namespace

// Takes the hardware from the store's dependencies; the other constructor lets the caller supply
// it.
AudioSetupSheet::AudioSetupSheet(LibraryStore& store, QWidget* parent)
    : AudioSetupSheet(store, store.dependencies().audioHardware, parent) {}

AudioSetupSheet::AudioSetupSheet(LibraryStore& store, AudioSetupModel::Hardware hardware, QWidget* parent)
    : QDialog(parent), model_(store.audioStore(), std::move(hardware), finisher(store)) {
    setObjectName("audioSetupSheet");
    setWindowTitle(localized("Audio and MIDI"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 340);
    // Must come before the pickers are filled, since they read their entries and the current
    // choice from the model.
    model_.load();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(6);
    QLabel* title = plainLabel(localized("Audio and MIDI"), this);
    title->setObjectName("title");
    title->setFont(SheetFonts::title2(font()));
    header->addWidget(title);
    QLabel* explanation = plainLabel(localized("Where instruments play when you open them for testing. It applies to "
                                               "later tests: the window of a plugin that's already open doesn't "
                                               "change."),
                                     this, Icons::Tint::secondary);
    explanation->setObjectName("explanation");
    explanation->setWordWrap(true);
    header->addWidget(explanation);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* form = new QFormLayout;
    form->setContentsMargins(16, 16, 16, 16);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    output_ = new QComboBox(this);
    output_->setObjectName("output");
    // Filled before the signal is connected: adding the first item to an empty combo box makes it
    // current and emits `currentIndexChanged`, which would overwrite the loaded choice in the
    // model.
    fill(output_, model_.outputEntries(), model_.output());
    connect(output_, &QComboBox::currentIndexChanged, this,
            [this](int index) { model_.setOutput(output_->itemData(index).toString().toStdString()); });
    form->addRow(localized("Audio Output"), output_);
    midi_ = new QComboBox(this);
    midi_->setObjectName("midi");
    fill(midi_, model_.midiEntries(), model_.midi());
    connect(midi_, &QComboBox::currentIndexChanged, this,
            [this](int index) { model_.setMidi(midi_->itemData(index).toString().toStdString()); });
    form->addRow(localized("MIDI Source"), midi_);
    layout->addLayout(form);

    // Kept as a member because `showSaveError()` adds to this layout after construction.
    notices_ = new QVBoxLayout;
    notices_->setContentsMargins(16, 0, 16, 0);
    notices_->setSpacing(8);
    // Asked once, while the sheet is built; the notice does not follow devices plugged in later.
    if (model_.showsNoMidiNotice()) {
        auto* notice = new Notice(
            "pianokeys", Icons::Tint::blue,
            localized("No MIDI sources connected: you can play with the on-screen keyboard in the test window."), this);
        notice->setObjectName("noMidiNotice");
        notices_->addWidget(notice);
    }
    layout->addLayout(notices_);
    layout->addStretch(1);
    layout->addWidget(divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    QPushButton* cancel = sheetButton(localized("Cancel"), "cancel", this);
    // `reject()` calls the virtual `done()`, so this button, Escape and the window's close button
    // share the override below.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* save = new QPushButton(localized("Save"), this);
    save->setObjectName("save");
    save->setDefault(true);
    // Connected to `save()` and not to `accept()`, because a failed write has to leave the sheet
    // open.
    connect(save, &QPushButton::clicked, this, &AudioSetupSheet::save);
    buttons->addWidget(save);
    layout->addLayout(buttons);
}

AudioSetupSheet::~AudioSetupSheet() {
    // A sheet that goes away unanswered (its window closed under it) lets the waiting tests go on.
    model_.cancel();
}

void AudioSetupSheet::fill(QComboBox* picker, const std::vector<PickerEntry>& entries, const std::string& chosen) {
    for (const PickerEntry& entry : entries) {
        if (entry.divider) {
            // A separator takes up an index of its own, so the position of an entry in `entries`
            // can't be used for a skipped one; the count after adding gives the right index.
            picker->insertSeparator(picker->count());
            continue;
        }
        picker->addItem(entry.text, QString::fromStdString(entry.tag));
        // With entries A, divider, B and B chosen, the box holds three rows once B is added, so
        // index 2 is selected.
        if (entry.tag == chosen) picker->setCurrentIndex(picker->count() - 1);
    }
}

void AudioSetupSheet::save() {
    if (model_.save()) {
        // Names the base class to bypass the override, which would cancel the model first.
        QDialog::done(QDialog::Accepted);
        return;
    }
    showSaveError();
}

void AudioSetupSheet::done(int result) {
    model_.cancel(); // nothing once Save has finished the sheet
    QDialog::done(result);
}

void AudioSetupSheet::showSaveError() {
    // Removes the notice of an earlier failed attempt, so repeated failures show one message. On
    // the first failure the pointer is null and the delete does nothing.
    delete saveError_;
    saveError_ =
        new Notice("exclamationmark.triangle.fill", Icons::Tint::orange, model_.saveError().value_or(""), this);
    saveError_->setObjectName("saveError");
    notices_->addWidget(saveError_);
}

} // namespace morvanel
