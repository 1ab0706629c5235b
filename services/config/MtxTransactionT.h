#pragma once

#include "services/config/OfferDescriptionT.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// A store checkout request.
struct MtxTransactionT {
    QString type;
    QString gameId;
    QString locale;
    QString personaId;
    QString currency;
    qint32 amount = 0;
    quint64 marketplaceAccountId = 0;
    QString ipAddress;
    QList<OfferDescriptionT> items;
};
