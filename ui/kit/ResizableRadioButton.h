#pragma once
#include "ui/kit/CheckButtonBase.h"

// A self-fitting radio button: a left click checks it; a checked one ignores clicks.
// There is no group: the page that holds several unchecks the others.
class ResizableRadioButton : public CheckButtonBase {
    Q_OBJECT
public:
    explicit ResizableRadioButton(const QString &text = QString(), QWidget *parent = nullptr);
    explicit ResizableRadioButton(QWidget *parent) : ResizableRadioButton(QString(), parent) {}

protected:
    void leftClick() override;
};
