#pragma once

#include "common/systembutton.h"
#include "common/titlebar.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

// The frameless window every dialog is shown in: a draggable title strip, an
// optional title text, optional minimise and close buttons drawn from images,
// and the dialog itself as content. All geometry comes from the public fields,
// which the caller sets before showFrame(); the frame's style sheet (a rule
// for "BaseFrame") gives it its look.
//
// Once shown, the content is a child of the frame and is deleted with it. A
// dialog that keeps its frame as a member must therefore take itself out of
// the frame (releaseContent()) in its destructor.
class BaseFrame : public QFrame
{
    Q_OBJECT
public:
    enum Flag { ShowTitle = 1, ShowMinimize = 2, ShowClose = 4 };

    explicit BaseFrame(QWidget *parent = nullptr, Qt::WindowFlags f = {});
    ~BaseFrame() override;

    void setContentWidget(QWidget *w);
    void setCloseButtonImages(const QString &normal, const QString &hover, const QString &pressed);
    void showFrame();
    void layoutFrame();
    // Gives the content back to its owner without deleting it.
    void releaseContent();
    // Makes the frame one of the client's modal windows: while it is shown
    // the client's other modal frames (and windows opened over them) take no
    // input, but the tray icon, its menu and the toasts still do, so the
    // tray menu opens whatever window is open.
    void setClientModal();
    void setVisible(bool visible) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    int titleWidth = -1;
    int titleHeight = -1;
    TitleBar titleBar;
    QPointer<QWidget> content;
    QVBoxLayout layout;
    QString titleStyleSheet;
    QString titleText;
    int flags = 0;
    QLabel titleLabel;
    QColor titleColor;
    SystemButton minButton;
    SystemButton closeButton;
    int contentX = 3;
    int buttonRightMargin = 0;
    int buttonTop = 0;

Q_SIGNALS:
    // The close button was pressed; emitted before the frame closes.
    void baseClosed();

public Q_SLOTS:
    void onClosed();

protected:
    qreal titleLetterSpacing = -1.0;

private:
    void layoutTitle();
    void layoutButtons();

    bool clientModal = false;
};
