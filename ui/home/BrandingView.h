#pragma once
#include <QWidget>

class QLabel;

// The maker's logo strip: the picture scaled to a fixed height, its width following the
// picture's shape. Without the picture the strip stays empty at that height.
class BrandingView : public QWidget {
    Q_OBJECT
public:
    BrandingView(QWidget *parent, int height);

    QLabel *label() const { return m_label; }

private:
    QLabel *m_label = nullptr;
};
