/*
 * Builds a validator, owned by its parent, that refuses grouped digits such as 1,234.
 */
#include "ui/kit/KeypadKeys.h"

#include <QLocale>

QDoubleValidator *make_c_locale_validator(QObject *parent)
{
    auto *validator = new QDoubleValidator(parent);
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(c);
    return validator;
}
