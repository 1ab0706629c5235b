#pragma once
// Ends a group of QObjects that may live on other threads: asks each one to end (a named method
// run in the object's own thread, or deleteLater), tells when the last of them is gone and then
// deletes itself. It owns none of the objects.

#include <QObject>
#include <QString>
#include <QVector>

namespace Velmar {
namespace Services {

class ThreadObjectReaper : public QObject {
    Q_OBJECT

public:
    // An empty `methodName` deletes the objects. The reaper has no parent; emit start() to begin.
    ThreadObjectReaper(const QVector<QObject*>& objects, const QString& methodName);
    ThreadObjectReaper(QObject* object, const QString& methodName);

signals:
    void start();
    // Once, after the last pending object has been destroyed; never for an empty group.
    void objectsDeleted();

public slots:
    void onStart();
    void onDelete(QObject* object);

private:
    QString mMethodName;
    QVector<QObject*> mObjects;
};

} // namespace Services
} // namespace Velmar
