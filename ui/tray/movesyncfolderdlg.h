#pragma once

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

class DialogFrame;

// A busy window with a turning wheel and two centred lines, shown while the
// settings save moves the sync folder or tries a new proxy. It offers no
// way out: only its owner's closeDialog() ends it (the window manager's
// close is refused). Owners hold it in a QPointer.
class MoveSyncFolderDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kFrameIntervalMs = 200;

    explicit MoveSyncFolderDlg(QWidget *parent = nullptr);
    ~MoveSyncFolderDlg() override;

    // Both lines go into rich text; markup in them is escaped.
    void setText(const QString &line1, const QString &line2);
    void showDialog();
    void closeDialog();

    int currentFrame() const { return m_index; }
    const QPixmap *shownPixmap() const;
    const QPixmap &framePixmap(int index) const { return m_frames.at(index); }
    QLabel *upperLine() { return &line1_label; }
    QLabel *lowerLine() { return &line2_label; }
    QTimer *animationTimer() { return &m_timer; }
    DialogFrame *frame() const { return m_frame; }

public Q_SLOTS:
    void onChangeImg();

private:
    void setupForm();

    QLabel ani_label;
    QLabel line1_label;
    QLabel line2_label;
    QPointer<DialogFrame> m_frame;
    int m_index = 0;
    int m_count = 8;
    QList<QPixmap> m_frames;
    QTimer m_timer;
};
