#pragma once

#include <QString>

// Installs the toolkit's own Korean texts (qtbase_ko: the standard dialogs'
// labels and buttons, the folder picker among them), so that they match the
// client's Korean windows whatever the system's language. Looks in folder,
// or, when it is empty, in the toolkit's translations folder. Where the
// catalogue is missing the toolkit's English texts stay, without a word to
// the user; the log says so. Needs the application object. Returns whether
// the catalogue was installed.
bool loadToolkitTranslations(const QString &folder = QString());
