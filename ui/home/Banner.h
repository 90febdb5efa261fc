#pragma once
#include <QWidget>
#include <functional>

class ControllerModel;
class BrandingView;

// Builds the version badge (the system pages own it; the page that hosts the banner is
// handed the maker, so this folder does not reach up to them).
using VersionBadgeMaker = std::function<QWidget *(QWidget *parent, ControllerModel *controller)>;

// The portrait home page's header: the logo strip, then the version badge on the right.
class Banner : public QWidget {
    Q_OBJECT
public:
    Banner(QWidget *parent, ControllerModel *controller, const VersionBadgeMaker &versionBadge = {});

    BrandingView *branding() const { return m_branding; }
    QWidget *versionBadge() const { return m_badge; }

private:
    BrandingView *m_branding = nullptr;
    QWidget *m_badge = nullptr;
};
