#pragma once

#include "crashreporter/reportdialog.h"

#include <QStringList>

// The crash reporter's dialog with its two ways out recorded instead of
// carried out: a failure it would show and the end of the program.
class ProbeDialog : public ReportDialog
{
public:
    QStringList failures;
    int endCount = 0;

protected:
    void showFailure(const QString &text) override { failures.append(text); }
    void endApplication() override { ++endCount; }
};
