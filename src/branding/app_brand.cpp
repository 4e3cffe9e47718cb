/*
 * Works on its own copy, so the caller's string stays unchanged.
 */
#include "branding/app_brand.h"

QString AppBrand::localize(QString text) {
    text.replace(QLatin1String("Velmora"), QLatin1String("Parlio"));
    text.replace(QLatin1String("Drosset"), QLatin1String("Parlio"));
    return text;
}
