/*
 * Asks for one line of text, with an on-screen keyboard below the entry. getString builds the
 * object on the stack, run shows the dialog through run_entry_dialog, and the text is copied out
 * before the destructor clears the entry. Keyboard signals edit the entry at its cursor. Accept
 * and Return share one slot, while Cancel rejects the dialog directly.
 */
#include "ui/kit/KeyboardDialog.h"

#include "core/ResourcePath.h"
#include "ui/kit/EntryDialog.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/ModalFlags.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

KeyboardDialog::KeyboardDialog(QWidget *parent) : QObject(parent)
{
    m_dialog = new QDialog(parent);
    make_kit_modal(m_dialog);
    auto *layout = new QVBoxLayout(m_dialog);
    m_message = new QLabel(m_dialog);
    m_message->setObjectName(QStringLiteral("KeyboardTitle"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_entry = new QLineEdit(m_dialog);
    m_entry->setObjectName(QStringLiteral("KeyboardLineEdit"));
    m_entry->setAlignment(Qt::AlignCenter);
    m_keyboard = new KeyboardWidget(m_dialog);

    m_accept = new QPushButton(QStringLiteral("Accept"), m_dialog);
    m_accept->setIcon(QIcon(resource_path(QStringLiteral("res/check.png"))));
    m_accept->setIconSize(QSize(50, 50));
    m_accept->setObjectName(QStringLiteral("KeypadButtonGreen"));
    // A button that takes no focus leaves the cursor in the entry when it is tapped.
    m_accept->setFocusPolicy(Qt::NoFocus);
    m_accept->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_dialog);
    m_cancel->setIcon(QIcon(resource_path(QStringLiteral("res/cancel.png"))));
    m_cancel->setIconSize(QSize(50, 50));
    m_cancel->setObjectName(QStringLiteral("KeypadButtonRed"));
    m_cancel->setFocusPolicy(Qt::NoFocus);

    layout->addWidget(m_message);
    layout->addWidget(m_entry);
    layout->addWidget(m_keyboard);
    layout->addWidget(m_accept);
    layout->addWidget(m_cancel);

    connect(m_keyboard, &KeyboardWidget::key_pressed, this, &KeyboardDialog::keypress);
    connect(m_keyboard, &KeyboardWidget::backpace_pressed, this, &KeyboardDialog::keybackspace);
    connect(m_accept, &QPushButton::clicked, this, &KeyboardDialog::acceptClicked);
    connect(m_cancel, &QPushButton::clicked, m_dialog, &QDialog::reject);
    connect(m_entry, &QLineEdit::returnPressed, this, &KeyboardDialog::acceptClicked);
}

KeyboardDialog::~KeyboardDialog()
{
    // A typed secret must not outlive the entry.
    if (m_entry)
        m_entry->clear();
    // The dialog is a child of the caller's parent, not of this object, so without this delete it
    // would live on until that parent goes.
    delete m_dialog.data();
}

std::pair<QString, bool> KeyboardDialog::getString(QWidget *parent, const QString &title, const QString &message,
                                                   const QString &initalValue, Echo echo)
{
    KeyboardDialog dialog(parent);
    return dialog.run(title, message, initalValue, echo);
}

std::pair<QString, bool> KeyboardDialog::run(const QString &title, const QString &message,
                                             const QString &initalValue, Echo echo)
{
    // Set on each run, before the dialog shows, so an initial value is masked from the start too.
    m_entry->setEchoMode(echo == Echo::Hidden ? QLineEdit::Password : QLineEdit::Normal);
    const int result = run_entry_dialog(m_dialog, m_message, m_entry, title, message, initalValue);
    // An accepted but empty entry counts as a cancel, so true always comes with text.
    if (result != QDialog::Accepted || m_entry->text().isEmpty())
        return {QString(), false};
    return {m_entry->text(), true};
}

void KeyboardDialog::keypress(const QString &value)
{
    // Goes in at the cursor and replaces a selection, if there is one.
    m_entry->insert(value);
    m_entry->setFocus();
}

void KeyboardDialog::keybackspace()
{
    m_entry->backspace();
    m_entry->setFocus();
}

// The text is not trimmed: a single blank counts as an entry.
void KeyboardDialog::acceptClicked() { close_entry_dialog(m_dialog, !m_entry->text().isEmpty()); }
