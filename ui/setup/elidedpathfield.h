#pragma once

#include <QLineEdit>

class QFontMetrics;

// A read-only field for a folder path. A path wider than the field is shown
// cut in its middle, with the folder's own name (its last part) kept whole,
// so that ".../Documents/TavoCloud" and ".../Documents/TavoCloud2" stay
// apart; text() and the tooltip keep the whole path.
class ElidedPathField : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    // path as it fits into width: whole, or cut in its middle before the
    // last separator; only a last part wider than width itself is cut too.
    static QString elidedPath(const QString &path, const QFontMetrics &metrics, int width);

    // What the field shows of its text.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textArea() const;
};
