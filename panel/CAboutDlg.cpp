#include "panel/CAboutDlg.h"

#include "panel/DialogBuilder.h"

namespace quorbel {

// OK, Escape and the close box end it, as any dialog.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    res::buildDialog(*this, res::aboutTemplate);
}

}  // namespace quorbel
