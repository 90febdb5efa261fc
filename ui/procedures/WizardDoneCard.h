#pragma once
#include <QWidget>

class QVBoxLayout;

// The last card of a set-up wizard: the check picture, and below it what the wizard adds
// to `body()`, centred between stretches.
class WizardDoneCard : public QWidget {
    Q_OBJECT
public:
    explicit WizardDoneCard(QWidget *parent);

    QVBoxLayout *body() const { return m_body; }

private:
    QVBoxLayout *m_body;
};
