#pragma once
// A plain frame around a multi-line edit. It is no styled element: it loads its own sheet and
// takes no part in language changes.

#include <QFrame>

namespace Velmar {
namespace UIToolkit {

class VelmarMultiLineEdit;

class VelmarFrame : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool background READ isBackgroundEnabled WRITE setBackgroundEnabled)
    Q_PROPERTY(QString html READ getHTML WRITE setHTML)

public:
    explicit VelmarFrame(QWidget* parent = nullptr);

    void setBackgroundEnabled(bool on) { mBackground = on; }
    bool isBackgroundEnabled() const { return mBackground; }
    void setHTML(const QString& text);
    QString getHTML() const;
    // The frame's sheet, read once from its file; empty while the file is absent.
    static QString getPrivateStyleSheet();

protected slots:
    void onChildFocusChanged(bool focusIn);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QString mPrivateStyleSheet;
    bool mBackground = true;
    VelmarMultiLineEdit* mEdit = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
