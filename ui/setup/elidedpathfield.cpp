/*
 * Draws a read-only path field whose too-wide path is shortened in the middle while its last part
 * stays whole. elidedPath works out the shown text from the font and the width textArea gives;
 * paintEvent draws that text over the style's own panel and leaves fitting, selected or editable
 * text to QLineEdit.
 */
#include "ui/setup/elidedpathfield.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit keeps this much room between its contents rectangle and the text.
const int kTextInset = 2;

} // namespace

QString ElidedPathField::elidedPath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    // cut is the later of the last '/' and '\'; at 0 or -1 (no separator, or only a leading one)
    // the whole path is middle-elided instead.
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (cut > 0) {
        const QString name = path.mid(cut);
        const int room = width - metrics.horizontalAdvance(name);
        const QString ellipsis(QChar(0x2026));
        if (room >= metrics.horizontalAdvance(ellipsis))
            return metrics.elidedText(path.left(cut), Qt::ElideMiddle, room) + name;
    }
    return metrics.elidedText(path, Qt::ElideMiddle, width);
}

QRect ElidedPathField::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // The style's contents rectangle less the field's text margins and kTextInset on each side, so
    // elision and drawing use the width QLineEdit gives its text.
    return contents.marginsRemoved(textMargins()).adjusted(kTextInset, 0, -kTextInset, 0);
}

QString ElidedPathField::shownText() const
{
    return elidedPath(text(), fontMetrics(), textArea().width());
}

void ElidedPathField::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    // A path that fits, or one being selected or edited, is drawn by the
    // field itself.
    if (shown == text() || hasSelectedText() || !isReadOnly()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    // The colour comes from the Active or Disabled group by isEnabled; the text is drawn
    // left-aligned, vertically centred, with no cursor.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
