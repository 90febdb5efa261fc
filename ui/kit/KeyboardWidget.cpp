#include "ui/kit/KeyboardWidget.h"

#include "core/ResourcePath.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A key of a set size. The keyboard style gives every key a minimum size when it polishes
// it; this key takes its own size back afterwards, on every polish and restyle.
class SizedKey : public QPushButton {
public:
    SizedKey(const QString &text, QWidget *parent, int width, int height = 0)
        : QPushButton(text, parent), m_width(width), m_height(height)
    {
        applySize();
    }

protected:
    bool event(QEvent *e) override
    {
        const bool handled = QPushButton::event(e);
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
            applySize();
        return handled;
    }

private:
    void applySize()
    {
        if (m_width > 0)
            setFixedWidth(m_width);
        if (m_height > 0)
            setFixedHeight(m_height);
    }

    int m_width;
    int m_height;
};

// Row 2 carries colon and double quote unshifted, semicolon and apostrophe shifted.
const char *const kLayers[4][2] = {
    {"`1234567890-=", "~!@#$%^&*()_+"},
    {"qwertyuiop[]\\", "QWERTYUIOP{}|"},
    {"asdfghjkl:\"", "ASDFGHJKL;'"},
    {"zxcvbnm,./", "ZXCVBNM<>?"},
};

QPushButton *make_icon_key(const char *icon, QWidget *parent)
{
    auto *key = new SizedKey(QString(), parent, 100, 50);
    key->setIcon(QIcon(resource_path(QString::fromLatin1(icon))));
    key->setIconSize(QSize(40, 40));
    key->setObjectName(QStringLiteral("KeyboardButton"));
    key->setFocusPolicy(Qt::NoFocus);
    return key;
}

} // namespace

KeyboardWidget::KeyboardWidget(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    // The dialog around it has its own margins: every pixel of an 800 px panel goes to keys.
    column->setContentsMargins(0, 0, 0, 0);
    for (int row = 0; row < 4; ++row) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        if (row == 3) {
            m_shift = make_icon_key("res/shift.png", this);
            // Shows whether the next character comes shifted.
            m_shift->setCheckable(true);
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
                const QString caption = ch == QLatin1Char('&') ? QStringLiteral("&&") : character;
                // The backslash and its shifted bar share one wide place.
                const bool wide = row == 1 && (ch == QLatin1Char('\\') || ch == QLatin1Char('|'));
                auto *key = wide ? new SizedKey(caption, page, 120) : new QPushButton(caption, page);
                key->setObjectName(QStringLiteral("KeyboardButton"));
                key->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
                key->setFocusPolicy(Qt::NoFocus);
                key->setProperty("character", character);
                connect(key, &QPushButton::clicked, this, [this, character] { keypress(character); });
                // Equal shares, whatever the captions: a key stays where it was when the
                // layers change, so a finger that aimed at it still hits it.
                keys->addWidget(key, 1);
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
    m_shift->setChecked(shift_state);
    for (QStackedWidget *stack : m_rows)
        stack->setCurrentIndex(shift_state ? 1 : 0);
}
