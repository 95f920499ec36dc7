#include "panel/CQuorbelDlg.h"

#include "app/CAboutDlg.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace quorbel {

CQuorbelDlg::CQuorbelDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Panoramic HDRI Tool"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ok);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { onSysCommand(kAboutCommand, 0); });
}

void CQuorbelDlg::onSysCommand(unsigned command, qintptr /*extra*/)
{
    switch (command & 0xFFF0) {
    case kAboutCommand: {
        CAboutDlg about(this);
        about.exec();
        return;
    }
    case 0xF060: reject(); return;            // close
    case 0xF020: showMinimized(); return;     // minimise
    case 0xF030: showMaximized(); return;     // maximise
    case 0xF120: showNormal(); return;        // restore
    default: return;
    }
}

void CQuorbelDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About Quorbel..."), this, [this] { onSysCommand(kAboutCommand, 0); });
    menu.exec(event->globalPos());
}

}  // namespace quorbel
