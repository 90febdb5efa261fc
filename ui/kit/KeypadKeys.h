#pragma once
#include <QDoubleValidator>

class QLineEdit;
class QGridLayout;
class QObject;
class ResizablePushButton;

// The numeric entry's validator: Qt's floating-point validator with no bounds and
// scientific notation, reading the C locale whatever the operator's locale is.
QDoubleValidator *make_c_locale_validator(QObject *parent);

// Builds the digit keys 7 8 9 / 4 5 6 / 1 2 3 / 0 0 . of the keypads into `grid` (rows 0
// to 3, columns 0 to 2) and calls `press` with the key's character.
template <typename Press> void add_digit_keys(QGridLayout *grid, QWidget *parent, Press press);

#include "ui/kit/ResizablePushButton.h"

#include <QGridLayout>

template <typename Press> void add_digit_keys(QGridLayout *grid, QWidget *parent, Press press)
{
    struct Key {
        const char *text;
        int row, col, colSpan;
    };
    static const Key keys[] = {{"7", 0, 0, 1}, {"8", 0, 1, 1}, {"9", 0, 2, 1}, {"4", 1, 0, 1},
                               {"5", 1, 1, 1}, {"6", 1, 2, 1}, {"1", 2, 0, 1}, {"2", 2, 1, 1},
                               {"3", 2, 2, 1}, {"0", 3, 0, 2}, {".", 3, 2, 1}};
    for (const Key &k : keys) {
        auto *button = new ResizablePushButton(QString::fromLatin1(k.text), parent);
        button->setObjectName(QStringLiteral("KeypadButton"));
        button->setFocusPolicy(Qt::NoFocus);
        const QString ch = QString::fromLatin1(k.text);
        QObject::connect(button, &QPushButton::clicked, parent, [press, ch] { press(ch); });
        grid->addWidget(button, k.row, k.col, 1, k.colSpan);
    }
}
