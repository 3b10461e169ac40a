// Qt's own texts and dialogs as a Russian user sees them, for every program with windows.
//
// installRussianQt loads Qt's Russian translation (qtbase_ru.qm from Qt's translations folder,
// Debian package qt6-translations-l10n) into the application, so the file and print dialogs,
// the standard buttons and the text fields' context menus speak Russian whatever the shell's
// locale. It also fits the columns of Qt's own file dialogs to their Russian contents
// (size, type and date would otherwise be cut to "Тек…ент").
//
// Without the translation file Qt stays in English: one line on stderr says which package to
// install, and the call returns false. Call it once, right after the QApplication is made.
#pragma once

class QApplication;
class QFileDialog;

namespace kvo {

bool installRussianQt(QApplication &app);

// Widens the size, type and date columns of a Qt (non-native) file dialog to their contents
// and header titles, now and whenever it lists another folder; done by installRussianQt for
// every file dialog shown.
void fitFileDialogColumns(QFileDialog &dialog);

} // namespace kvo
