#include "services/platform/ThreadObjectReaper.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Services {

ThreadObjectReaper::ThreadObjectReaper(const QVector<QObject*>& objects, const QString& methodName)
    : QObject(nullptr)
    , mMethodName(methodName)
    , mObjects(objects)
{
    connect(this, &ThreadObjectReaper::start, this, &ThreadObjectReaper::onStart);
}

ThreadObjectReaper::ThreadObjectReaper(QObject* object, const QString& methodName)
    : ThreadObjectReaper(QVector<QObject*> {object}, methodName)
{
}

void ThreadObjectReaper::onStart()
{
    // 1. Hear of every destruction, whichever thread it happens on.
    for (QObject* object : qAsConst(mObjects))
        connect(object, &QObject::destroyed, this, &ThreadObjectReaper::onDelete);

    // 2. Ask each object to end; a named method runs in the object's own thread.
    if (mMethodName.isEmpty()) {
        for (QObject* object : qAsConst(mObjects))
            object->deleteLater();
        return;
    }
    const QByteArray method = mMethodName.toLatin1();
    for (QObject* object : qAsConst(mObjects))
        if (!QMetaObject::invokeMethod(object, method.constData(), Qt::QueuedConnection))
            LOG_ERROR << "Cannot invoke " << mMethodName << " on " << object->metaObject()->className()
                      << "; the reaper will wait for it to be destroyed otherwise";
}

void ThreadObjectReaper::onDelete(QObject* object)
{
    // The pointer only identifies the object; it is gone by now.
    if (!mObjects.removeOne(object) || !mObjects.isEmpty())
        return;
    emit objectsDeleted();
    deleteLater();
}

} // namespace Services
} // namespace Velmar
