#include "panel/CAboutDlg.h"

#include "res/DialogBuilder.h"

namespace quorbel {

// OK, Escape and the close box end it, as any dialog.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    res::buildDialog(*this, res::aboutTemplate);
}

}  // namespace quorbel
