#pragma once
// The records of the online services that travel as node documents.

#include "services/config/GeoCountryT.h"
#include "services/config/MtxTransactionT.h"

class INodeDocument;

// Reads the texts "country", "currencyCountry" and "currency" below the current node; each is
// empty when absent. False only without a document.
bool readGeoCountry(INodeDocument* doc, GeoCountryT& record);

// Writes the checkout request into an empty JSON document: every value as a quoted text, the
// offers as the array "items". False only without a document.
bool writeMtxTransaction(INodeDocument* doc, const MtxTransactionT& record);
