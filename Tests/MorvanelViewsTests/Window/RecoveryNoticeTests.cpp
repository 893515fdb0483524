#include "Morvanel/Views/Window/RecoveryNotice.h"

#include <gtest/gtest.h>

namespace morvanel {
namespace {

// The items that could not be put in order come first, each group in the recovery's order, and only they are
// faults; the count above says how many there are.
TEST(RecoveryNotice, ItemsNotPutInOrderComeFirstAndAloneAreFaults) {
    RecoveryNotesModel model;
    model.setNotes({
        {"/L/A.vst3", "Left by an interrupted operation: put back in its place"},
        {"/L/B.vst3", "Left in /L/B.vst3: Permission denied"},
        {"/L/C.vst3", "Left by an interrupted operation in the Trash: restore it from History"},
        {"History", "Automatic restore unavailable: cannot read history.json: Input/output error"},
        {"/L/D.vst3", "Found after an interrupted operation: moved to the Trash, restore it from History"},
        {"/L/E.vst3", "Left by an interrupted operation: moved to the Trash, restore it from History"},
        {"/L/F.vst3", "Left by an interrupted operation: no longer found"},
    });
    QStringList paths;
    QList<bool> faults;
    for (int row = 0; row < model.rowCount(); ++row) {
        paths << model.index(row).data().toString();
        faults << model.index(row).data(RecoveryNotesModel::faultRole).toBool();
    }
    EXPECT_EQ(paths,
              (QStringList{"/L/B.vst3", "History", "/L/F.vst3", "/L/A.vst3", "/L/C.vst3", "/L/D.vst3", "/L/E.vst3"}));
    EXPECT_EQ(faults, (QList<bool>{true, true, true, false, false, false, false}));
    EXPECT_EQ(model.summary(), "7 items, 3 of them not put in order (listed first)");

    model.setNotes({{"/L/A.vst3", "Left by an interrupted operation: put back in its place"}});
    EXPECT_EQ(model.summary(), "1 item");
}

} // namespace
} // namespace morvanel
