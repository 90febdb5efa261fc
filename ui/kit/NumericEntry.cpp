/*
 * Builds a modal keypad around one line edit and turns its text into a double. The static calls
 * put an instance on the stack, and run() waits for the dialog to close before it parses the text.
 * Screen keys and a keyboard edit the same m_entry, so its text is the whole input state. Cancel
 * rejects the dialog directly, while the accept key and Return go through acceptClicked(); run()
 * tells them apart by the result code.
 */
#include "ui/kit/NumericEntry.h"

#include "core/ResourcePath.h"
#include "ui/kit/EntryDialog.h"
#include "ui/kit/KeypadKeys.h"
#include "ui/kit/ModalFlags.h"
#include "ui/kit/NumberText.h"
#include "ui/kit/ResizablePushButton.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NumericEntry::NumericEntry(QWidget *parent) : QObject(parent)
{
    m_dialog = new QDialog(parent);
    make_kit_modal(m_dialog);
    m_dialog->setMinimumHeight(600);

    auto *layout = new QVBoxLayout(m_dialog);
    m_message = new QLabel(m_dialog);
    m_message->setObjectName(QStringLiteral("KeyPadTitle"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_entry = new QLineEdit(m_dialog);
    m_entry->setObjectName(QStringLiteral("KeypadLineEdit"));
    m_entry->setAlignment(Qt::AlignCenter);
    m_entry->setValidator(make_c_locale_validator(m_entry));
    layout->addWidget(m_message);
    layout->addWidget(m_entry);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(20);
    add_digit_keys(grid, m_dialog, [this](const QString &ch) { keypress(ch); });

    auto *backspace = m_backspace = new ResizablePushButton(m_dialog);
    backspace->setIcon(QIcon(resource_path(QStringLiteral("res/backspace.png"))));
    backspace->setObjectName(QStringLiteral("KeypadButton"));
    backspace->setMarginPercentage(0.25);
    // Without focus of its own, the key leaves the caret and selection in the entry, where
    // keypress() and keybackspace() act.
    backspace->setFocusPolicy(Qt::NoFocus);
    connect(backspace, &QPushButton::clicked, this, &NumericEntry::keybackspace);
    grid->addWidget(backspace, 0, 3);

    auto *sign = new ResizablePushButton(QStringLiteral("+/-"), m_dialog);
    sign->setObjectName(QStringLiteral("KeypadButton"));
    sign->setFocusPolicy(Qt::NoFocus);
    connect(sign, &QPushButton::clicked, this, &NumericEntry::keysign);
    grid->addWidget(sign, 1, 3);

    m_accept = new ResizablePushButton(m_dialog);
    m_accept->setIcon(QIcon(resource_path(QStringLiteral("res/check.png"))));
    m_accept->setIconSize(QSize(50, 50));
    m_accept->setObjectName(QStringLiteral("KeypadButtonGreen"));
    m_accept->setMarginPercentage(0.25);
    m_accept->setFocusPolicy(Qt::NoFocus);
    connect(m_accept, &QPushButton::clicked, this, &NumericEntry::acceptClicked);
    grid->addWidget(m_accept, 2, 3, 2, 1);

    auto *centre = new QHBoxLayout;
    centre->addStretch();
    centre->addLayout(grid, 10);
    centre->addStretch();
    // Stretch 1 against 0 for the other rows gives the key grid the spare height.
    layout->addLayout(centre, 1);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_dialog);
    m_cancel->setIcon(QIcon(resource_path(QStringLiteral("res/cancel.png"))));
    m_cancel->setIconSize(QSize(50, 50));
    m_cancel->setFixedHeight(80);
    m_cancel->setObjectName(QStringLiteral("KeypadButtonRed"));
    m_cancel->setFocusPolicy(Qt::NoFocus);
    connect(m_cancel, &QPushButton::clicked, m_dialog, &QDialog::reject);
    layout->addWidget(m_cancel);

    // QLineEdit emits returnPressed only when its validator finds the text acceptable; the accept
    // key calls the same slot whatever the text.
    connect(m_entry, &QLineEdit::returnPressed, this, &NumericEntry::acceptClicked);
}

// The dialog belongs to the parent widget, which may have deleted it already; the QPointer is null
// then and the delete does nothing.
NumericEntry::~NumericEntry() { delete m_dialog.data(); }

std::pair<double, bool> NumericEntry::getNumber(QWidget *parent, const QString &title, const QString &message,
                                                double initalValue)
{
    return getNumberWithText(parent, title, message, float_text(initalValue));
}

std::pair<double, bool> NumericEntry::getNumberWithText(QWidget *parent, const QString &title,
                                                        const QString &message, const QString &initialText)
{
    NumericEntry entry(parent);
    return entry.run(title, message, initialText);
}

std::pair<double, bool> NumericEntry::run(const QString &title, const QString &message, const QString &initialText)
{
    const int result = run_entry_dialog(m_dialog, m_message, m_entry, title, message, initialText);
    if (result != QDialog::Accepted)
        return {0.0, false};
    // acceptClicked() checks just for an empty text, so an unfinished one such as "-" can arrive
    // here and is reported as not accepted.
    if (const auto v = read_number(m_entry->text()))
        return {*v, true};
    return {0.0, false};
}

QPushButton *NumericEntry::key(const QString &caption) const
{
    // Searches nested children too and gives the first match. The backspace and accept keys carry
    // icons without text, hence their own accessors.
    for (auto *b : m_dialog->findChildren<QPushButton *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

QPushButton *NumericEntry::acceptKey() const { return m_accept; }

QPushButton *NumericEntry::backspaceKey() const { return m_backspace; }

// insert() replaces a selection or adds at the caret, and leaves the text as it was if the
// validator rejects the result.
void NumericEntry::keypress(const QString &value) { m_entry->insert(value); }

void NumericEntry::keybackspace() { m_entry->backspace(); }

void NumericEntry::keysign()
{
    // Text that is no number yet stays untouched. Pressing twice need not restore the text: "7"
    // becomes "-7", which is no longer digits only, so the next press gives "7.0".
    if (const auto negated = negate_entry(m_entry->text()))
        m_entry->setText(*negated);
}

void NumericEntry::acceptClicked() { close_entry_dialog(m_dialog, !m_entry->text().isEmpty()); }
