#include "services/config/OnlineRecordIO.h"

#include "services/config/INodeDocument.h"
#include "services/config/NodeValueReaders.h"

bool readGeoCountry(INodeDocument* doc, GeoCountryT& record)
{
    if (!doc)
        return false;
    record = GeoCountryT();
    server::readNodeText(doc, "country", record.country);
    server::readNodeText(doc, "currencyCountry", record.currencyCountry);
    server::readNodeText(doc, "currency", record.currency);
    return true;
}

bool writeMtxTransaction(INodeDocument* doc, const MtxTransactionT& record)
{
    if (!doc)
        return false;
    doc->setAttribute("type", record.type.toUtf8().constData());
    doc->setAttribute("gameId", record.gameId.toUtf8().constData());
    doc->setAttribute("locale", record.locale.toUtf8().constData());
    doc->setAttribute("personaId", record.personaId.toUtf8().constData());
    doc->setAttribute("currency", record.currency.toUtf8().constData());
    doc->setAttribute("item.amount", QByteArray::number(record.amount).constData());
    doc->setAttribute("marketplaceAccountId",
                      QByteArray::number(record.marketplaceAccountId).constData());
    doc->setAttribute("ipAddress", record.ipAddress.toUtf8().constData());
    doc->addArray("items");
    for (const OfferDescriptionT& offer : record.items) {
        // In an array the name is not used: this adds one element.
        doc->addObject("OfferDescription");
        doc->setAttribute("offerId", offer.offerId.toUtf8().constData());
        doc->leave();
    }
    doc->leaveArray();
    return true;
}
