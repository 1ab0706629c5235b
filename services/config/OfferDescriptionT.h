#pragma once

#include <QString>

struct OfferDescriptionT {
    QString offerId;
};
