/*
 * Feeds key taps into one line edit and hands the finished number out as a signal. Digit keys and
 * backspace edit the entry, and both the accept key and Return end in acceptClicked, which parses
 * the text. An unreadable entry stays as it is for correction.
 */
#include "ui/kit/Keypad.h"

#include "core/ResourcePath.h"
#include "ui/kit/KeypadKeys.h"
#include "ui/kit/NumberText.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizablePushButton.h"

#include <QGridLayout>
#include <QVBoxLayout>

Keypad::Keypad(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_entry = new ResizableLineEdit(this);
    m_entry->setObjectName(QStringLiteral("KeypadLineEdit"));
    m_entry->setAlignment(Qt::AlignCenter);
    // The validator also covers tapped keys: an insert that would make the text invalid, such as a
    // second point, is refused.
    m_entry->setValidator(make_c_locale_validator(m_entry));
    layout->addWidget(m_entry, 1);

    auto *grid = new QGridLayout;
    add_digit_keys(grid, this, [this](const QString &ch) { keypress(ch); });

    auto *backspace = new ResizablePushButton(this);
    backspace->setIcon(QIcon(resource_path(QStringLiteral("res/backspace.png"))));
    backspace->setObjectName(QStringLiteral("KeypadButton"));
    backspace->setMarginPercentage(0.25);
    backspace->setFocusPolicy(Qt::NoFocus);
    connect(backspace, &QPushButton::clicked, this, &Keypad::keybackspace);
    grid->addWidget(backspace, 0, 3);

    m_accept = new ResizablePushButton(this);
    m_accept->setIcon(QIcon(resource_path(QStringLiteral("res/check.png"))));
    m_accept->setObjectName(QStringLiteral("KeypadButtonGreen"));
    m_accept->setMarginPercentage(0.25);
    m_accept->setFocusPolicy(Qt::NoFocus);
    m_accept->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    connect(m_accept, &QPushButton::clicked, this, &Keypad::acceptClicked);
    // Fills the last column beside rows 1 to 3, below backspace.
    grid->addWidget(m_accept, 1, 3, 3, 1);
    layout->addLayout(grid, 5);

    connect(m_entry, &QLineEdit::returnPressed, this, &Keypad::acceptClicked);
}

void Keypad::keypress(const QString &value) { m_entry->insert(value); }

void Keypad::keybackspace() { m_entry->backspace(); }

void Keypad::acceptClicked()
{
    // A half-typed entry such as a lone point gives no number, so nothing is emitted.
    const auto number = read_number(m_entry->text());
    if (!number)
        return;
    // Emitted before the clear, so directly connected slots still find the typed text in the
    // entry.
    emit value(*number);
    m_entry->clear();
}
