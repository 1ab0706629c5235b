#pragma once
// A download's progress: a title and state above a toolkit progress bar, and the completed
// amount, rate and time remaining below it.

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

class QLabel;

namespace Velmar {
namespace UIToolkit {

class VelmarProgressBar;
struct VelmarTransferBarForm;

class VelmarTransferBar : public QWidget, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(QString state READ getState WRITE setState)
    Q_PROPERTY(QString title READ getTitle WRITE setTitle)
    Q_PROPERTY(QString completed READ getCompleted WRITE setCompleted)
    Q_PROPERTY(QString rate READ getRate WRITE setRate)
    Q_PROPERTY(QString timeRemaining READ getTimeRemaining WRITE setTimeRemaining)
    Q_PROPERTY(double value READ getValue WRITE setValue)

public:
    explicit VelmarTransferBar(QWidget* parent = nullptr);
    ~VelmarTransferBar() override;

    void setTitle(const QString& text);
    QString getTitle() const { return mTitle; }
    void setState(const QString& text);
    QString getState() const { return mState; }
    void setCompleted(const QString& text);
    QString getCompleted() const { return mCompleted; }
    void setRate(const QString& text);
    QString getRate() const { return mRate; }
    void setTimeRemaining(const QString& text);
    QString getTimeRemaining() const { return mTimeRemaining; }
    double getValue() const;
    VelmarProgressBar* getProgressBar() const;

public slots:
    void setValue(double value);
    void setValue(int value);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;

    VelmarTransferBarForm* mUi = nullptr;
    QString mState;
    QString mTitle;
    QString mCompleted;
    QString mRate;
    QString mTimeRemaining;
};

} // namespace UIToolkit
} // namespace Velmar
