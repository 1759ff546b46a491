#pragma once

#include "ui/setup/setupform.h"

class QDialog;

// The look the wizard's pages share, on the set-up windows' building blocks.
namespace SyncWizardForm {

using SetupForm::paragraph;
using SetupForm::placeButton;
using SetupForm::placeImage;
using SetupForm::placeLabel;
using SetupForm::setPixelFont;

// Object name, size 330 x 308, the 12-pixel dialog font, white background,
// title "Tavo vado", no context-help button.
void setupPage(QDialog *page, const char *objectName);
// The style of the pages' input fields.
QString fieldStyle();

} // namespace SyncWizardForm
