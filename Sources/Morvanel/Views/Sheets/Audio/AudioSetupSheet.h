#pragma once

#include "Morvanel/Model/Audio/AudioSetupModel.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace morvanel {

class LibraryStore;
class Notice;

/// The window-modal sheet in which the user chooses where instruments play while they are open for testing and
/// which MIDI source drives them. It reads the devices and the saved setup when it is made (it is made anew for
/// every presentation) and writes audio.json on Save.
///
/// Every way out resumes the tests waiting for the setup: Save once the file is written, and every other one
/// (Cancel, Escape, the window's close button, the sheet going away with its window) as Cancel does, so a waiting
/// instrument host never waits for a sheet that is gone.
class AudioSetupSheet : public QDialog {
    Q_OBJECT
public:
    AudioSetupSheet(LibraryStore& store, AudioSetupModel::Hardware hardware, QWidget* parent = nullptr);
    explicit AudioSetupSheet(LibraryStore& store, QWidget* parent = nullptr);
    ~AudioSetupSheet() override;

    const AudioSetupModel& model() const { return model_; }
    QComboBox* outputPicker() const { return output_; }
    QComboBox* midiPicker() const { return midi_; }

    /// Writes the setup; closes the sheet when written, else shows why and stays open.
    void save();
    /// Every end of the sheet that is not a successful Save takes the Cancel path first.
    void done(int result) override;

private:
    void fill(QComboBox* picker, const std::vector<PickerEntry>& entries, const std::string& chosen);
    void showSaveError();

    AudioSetupModel model_;
    QComboBox* output_;
    QComboBox* midi_;
    QVBoxLayout* notices_;
    Notice* saveError_ = nullptr;
};

} // namespace morvanel
