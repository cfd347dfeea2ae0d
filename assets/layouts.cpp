// The program's window layouts, compiled by uic, made known to the toolkit by name.
#include <QDialog>
#include <QMainWindow>

#include "toolkit/layout_loader.h"
#include "ui_AboutWindow.h"
#include "ui_DuplicatesWindow.h"
#include "ui_HelpWindow.h"
#include "ui_MainWindow.h"
#include "ui_RecordEditorWindow.h"
#include "ui_SearchWindow.h"
#include "ui_SyncConflictWindow.h"
#include "ui_SyncSetupWindow.h"

namespace {

// At the program's start, before any window is built. The library is linked whole: nothing
// else refers to this file.
const bool registered = [] {
    using toolkit::buildForm;
    using toolkit::registerLayout;
    registerLayout("MainWindow", buildForm<QMainWindow, Ui::MainWindow>);
    registerLayout("RecordEditorWindow", buildForm<QDialog, Ui::RecordEditorWindow>);
    registerLayout("SearchWindow", buildForm<QDialog, Ui::SearchWindow>);
    registerLayout("AboutWindow", buildForm<QDialog, Ui::AboutWindow>);
    registerLayout("HelpWindow", buildForm<QDialog, Ui::HelpWindow>);
    registerLayout("SyncSetupWindow", buildForm<QDialog, Ui::SyncSetupWindow>);
    registerLayout("SyncConflictWindow", buildForm<QDialog, Ui::SyncConflictWindow>);
    registerLayout("DuplicatesWindow", buildForm<QDialog, Ui::DuplicatesWindow>);
    return true;
}();

}  // namespace
