/*
 * Lets the user pick a game controller, stores the picked name as a setting and shows the reader's
 * connection state and button presses. Names arriving through gamepad_list refill the selector,
 * and the first of them goes through handle_select_gamepad just like a choice made by hand. That
 * method writes the setting and then tells the reader to update its target, in that order. Button
 * signals run straight from the reader to the picture without passing through this class. The
 * reader may be null: the page is still built and still stores a choice, but Detect does nothing.
 */
#include "ui/settings/Settings_Gamepad.h"

#include "core/ControllerModel.h"
#include "core/settings/Settings.h"
#include "ui/home/Gamepad.h"
#include "ui/kit/ClickableLineEdit.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/settings/GamepadWidget.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Setting that holds the selector's text for the chosen controller. The constructor reads it for
// the first entry and handle_select_gamepad writes it.
const QString kKey = QStringLiteral("gamepad");
const QString kName = QStringLiteral("Settings");

bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

} // namespace

Settings_Gamepad::Settings_Gamepad(QWidget *parent, ControllerModel *, Gamepad *gamepad)
    : QWidget(parent), m_gamepad(gamepad), m_settings(new Settings(this))
{
    if (gamepad) {
        connect(gamepad, &Gamepad::gamepad_list, this, &Settings_Gamepad::update_gamepad_list);
        connect(gamepad, &Gamepad::gamepad_connect_state, this, &Settings_Gamepad::update_connect_state);
    }
    const int cap = portrait() ? 32 : 18;
    // Makes either a plain caption or, with panel set, a sunken centred box for a value. The
    // returned label has no parent yet; the layout it is added to provides one.
    auto label = [&](const QString &text, bool panel = false) {
        auto *l = new ResizableLabel(text);
        l->setObjectName(kName);
        l->setMaxFontSize(cap);
        l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (panel) {
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            l->setAlignment(Qt::AlignCenter);
        }
        return l;
    };

    // Selection row.
    auto *selectRow = new QHBoxLayout;
    selectRow->addWidget(label(QStringLiteral("Select game controller:")));
    selector = new ResizableComboBox;
    selector->setObjectName(kName);
    // An editable combo box shows its current entry in a line edit, which is what allows the
    // centred text. Making that edit read-only keeps the user from typing a name that is not in
    // the list.
    selector->setEditable(true);
    auto *edit = new ClickableLineEdit(selector);
    selector->setLineEdit(edit);
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignCenter);
    selector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The portrait panel is 800 px wide: the row would not fit it at the desktop widths.
    selector->setMinimumWidth(portrait() ? 280 : 400);
    selector->setMaximumHeight(80);
    selectRow->addWidget(selector);
    detect_button = new ResizablePushButton(QStringLiteral("Detect"));
    detect_button->setObjectName(kName);
    detect_button->setMaxFontSize(cap);
    detect_button->setMinimumWidth(portrait() ? 150 : 200);
    detect_button->setMaximumHeight(80);
    detect_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(detect_button, &QPushButton::clicked, this, &Settings_Gamepad::handle_detect);
    selectRow->addWidget(detect_button);

    // Status row.
    auto *statusRow = new QHBoxLayout;
    statusRow->addStretch(1);
    statusRow->addWidget(label(QStringLiteral("Game Controller Status:")), 3);
    status_readout = label(QString(), true);
    status_readout->setMaximumHeight(80);
    statusRow->addWidget(status_readout, 3);
    statusRow->addStretch(1);

    // Button test.
    auto *test = new QGroupBox(QStringLiteral("Test Gamepad Buttons"));
    auto *testRow = new QHBoxLayout(test);
    picture = new GamepadWidget;
    testRow->addStretch(1);
    testRow->addWidget(picture, 5);
    testRow->addStretch(1);
    if (gamepad) {
        connect(gamepad, &Gamepad::gamepad_button_down, picture, &GamepadWidget::button_down);
        connect(gamepad, &Gamepad::gamepad_button_up, picture, &GamepadWidget::button_up);
    }

    // The reader's fixed mapping.
    auto *assignments = new QGroupBox(QStringLiteral("Button Assignments"));
    assignments->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *form = new QFormLayout(assignments);
    // Text for display: nothing is bound from this table, so changing a row here does not change
    // what a stick or button does.
    const QList<std::pair<const char *, const char *>> rows{
        {"Left Analog Horizontal:", "Jog X Axis"},   {"Left Analog Vertical:", "Jog Y Axis"},
        {"Right Analog Horizontal:", "Not assigned"}, {"Right Analog Vertical:", "Jog Z Axis"},
        {"L1 Shoulder Button:", "Decrease Jog Speed"}, {"R1 Shoulder Button:", "Increase Jog Speed"},
        {"X Button:", "Lock to X axis jogging"},      {"Y Button:", "Lock to Y axis jogging"},
        {"A Button:", "Not assigned"},                {"B Button:", "Not assigned"},
    };
    for (const auto &[name, what] : rows) {
        ResizableLabel *left = label(QString::fromLatin1(name));
        ResizableLabel *right = label(QString::fromLatin1(what), true);
        // Readable rows: the picture above gives up the height first.
        left->setMinimumHeight(portrait() ? 32 : 24);
        right->setMinimumHeight(portrait() ? 32 : 24);
        form->addRow(left, right);
    }

    auto *layout = new QVBoxLayout(this);
    // Portrait stacks the groups and shares the height by weight, picture 5 to assignments 3.
    // Landscape places the two groups side by side, with stretches taking up the spare room.
    if (portrait()) {
        layout->addSpacing(40);
        layout->addLayout(selectRow, 1);
        layout->addSpacing(40);
        layout->addLayout(statusRow, 1);
        layout->addSpacing(40);
        layout->addWidget(test, 5);
        layout->addSpacing(40);
        layout->addWidget(assignments, 3);
        layout->addSpacing(40);
    } else {
        layout->addStretch();
        layout->addLayout(selectRow);
        layout->addSpacing(20);
        layout->addLayout(statusRow);
        layout->addSpacing(80);
        auto *row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(test);
        row->addStretch();
        row->addWidget(assignments);
        row->addStretch();
        layout->addLayout(row);
        layout->addStretch();
    }

    // Adding the first entry makes it current, which stores it again and tells the reader.
    connect(selector, &QComboBox::currentIndexChanged, this, &Settings_Gamepad::handle_select_gamepad);
    selector->addItem(m_settings->getString(kKey));
}

void Settings_Gamepad::update_gamepad_list(const QStringList &names)
{
    {
        // Refilling changes the current index, which would run handle_select_gamepad in the middle
        // of the update. With the signals blocked, the new list is handled once, by the explicit
        // call at the end.
        const QSignalBlocker blocker(selector);
        selector->clear();
        if (names.isEmpty())
            selector->addItem(QStringLiteral("None"));
        else
            selector->addItems(names);
    }
    selector->setCurrentIndex(0);
    selector->scale();
    // Index 0 is already current after the refill, so setCurrentIndex emits nothing and the choice
    // has to be passed on by hand. A new list therefore replaces the stored name with its first
    // entry, or with "None" when it is empty.
    handle_select_gamepad(0);
}

void Settings_Gamepad::handle_detect()
{
    if (m_gamepad)
        m_gamepad->enum_joysticks();
}

void Settings_Gamepad::handle_select_gamepad(int index)
{
    // Qt reports index -1 when a combo box has no current entry; that must not overwrite the
    // stored name.
    if (index < 0 || index >= selector->count())
        return;
    // Stored before the reader is told: update_target_joystick takes no name, so the setting has
    // to be up to date by then.
    m_settings->set_parameter(kKey, selector->itemText(index));
    if (m_gamepad)
        m_gamepad->update_target_joystick();
}

// The read-out stays blank until the reader's first connection signal. The text is scaled again
// after the change because the two words differ in length.
void Settings_Gamepad::update_connect_state(bool connected)
{
    status_readout->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    status_readout->scale();
}
