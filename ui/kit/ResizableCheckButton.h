#pragma once
#include "ui/kit/CheckButtonBase.h"

// A self-fitting check button: a left click flips it, emitting toggled then clicked.
class ResizableCheckButton : public CheckButtonBase {
    Q_OBJECT
public:
    explicit ResizableCheckButton(const QString &text = QString(), QWidget *parent = nullptr);
    explicit ResizableCheckButton(QWidget *parent) : ResizableCheckButton(QString(), parent) {}

    // Left (default), horizontally centred or right.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }

protected:
    int startX(int contentsWidth, int margin, int total) const override;
    void leftClick() override;

private:
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
