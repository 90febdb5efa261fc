#include "ui/kit/KeyboardWidget.h"

#include "core/ResourcePath.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Row 2 carries colon and double quote unshifted, semicolon and apostrophe shifted.
const char *const kLayers[4][2] = {
    {"`1234567890-=", "~!@#$%^&*()_+"},
    {"qwertyuiop[]\\", "QWERTYUIOP{}|"},
    {"asdfghjkl:\"", "ASDFGHJKL;'"},
    {"zxcvbnm,./", "ZXCVBNM<>?"},
};

QPushButton *make_icon_key(const char *icon, QWidget *parent)
{
    auto *key = new QPushButton(parent);
    key->setIcon(QIcon(resource_path(QString::fromLatin1(icon))));
    key->setIconSize(QSize(40, 40));
    key->setFixedSize(100, 50);
    key->setObjectName(QStringLiteral("KeyboardButton"));
    key->setFocusPolicy(Qt::NoFocus);
    return key;
}

} // namespace

KeyboardWidget::KeyboardWidget(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    for (int row = 0; row < 4; ++row) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        if (row == 3) {
            m_shift = make_icon_key("res/shift.png", this);
            connect(m_shift, &QPushButton::clicked, this, &KeyboardWidget::shift_pressed);
            line->addWidget(m_shift);
        }
        auto *stack = new QStackedWidget(this);
        for (int layer = 0; layer < 2; ++layer) {
            auto *page = new QWidget(stack);
            auto *keys = new QHBoxLayout(page);
            keys->setContentsMargins(0, 0, 0, 0);
            for (QChar ch : QString::fromLatin1(kLayers[row][layer])) {
                const QString character(ch);
                // "&&" is Qt's escape for a literal ampersand in a caption.
                auto *key = new QPushButton(ch == QLatin1Char('&') ? QStringLiteral("&&") : character, page);
                key->setObjectName(QStringLiteral("KeyboardButton"));
                key->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
                key->setFocusPolicy(Qt::NoFocus);
                key->setProperty("character", character);
                if (row == 1 && layer == 0 && ch == QLatin1Char('\\'))
                    key->setFixedWidth(120);
                connect(key, &QPushButton::clicked, this, [this, character] { keypress(character); });
                keys->addWidget(key);
            }
            stack->addWidget(page);
        }
        m_rows.append(stack);
        line->addWidget(stack, 1);
        if (row == 0) {
            m_backspace = make_icon_key("res/backspace.png", this);
            connect(m_backspace, &QPushButton::clicked, this, &KeyboardWidget::backpace_pressed);
            line->addWidget(m_backspace);
        }
        column->addLayout(line);
    }
    m_space = new QPushButton(QStringLiteral(" "), this);
    m_space->setObjectName(QStringLiteral("KeyboardSpaceButton"));
    m_space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_space->setFocusPolicy(Qt::NoFocus);
    connect(m_space, &QPushButton::clicked, this, [this] { keypress(QStringLiteral(" ")); });
    column->addWidget(m_space);
}

QPushButton *KeyboardWidget::key(const QString &character, int layer) const
{
    for (QStackedWidget *stack : m_rows)
        for (auto *b : stack->widget(layer)->findChildren<QPushButton *>())
            if (b->property("character").toString() == character)
                return b;
    return nullptr;
}

int KeyboardWidget::visibleLayer() const { return m_rows.first()->currentIndex(); }

void KeyboardWidget::keypress(const QString &value)
{
    emit key_pressed(value);
    if (shift_state)
        shift_pressed();
}

void KeyboardWidget::shift_pressed()
{
    shift_state = !shift_state;
    for (QStackedWidget *stack : m_rows)
        stack->setCurrentIndex(shift_state ? 1 : 0);
}
