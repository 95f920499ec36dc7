#pragma once

#include <QDialog>

namespace quorbel {

// The About box, built from window template 100: the icon, the version, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace quorbel
