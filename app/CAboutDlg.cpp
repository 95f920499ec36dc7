/*
 * Builds a small box with one row: the window's icon, the program's name and version, which take
 * the spare width, and a default OK button at the top that closes it as accepted.
 */
#include "app/CAboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorbel {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Quorbel"));
    auto* icon = new QLabel(this);
    icon->setPixmap(windowIcon().pixmap(32, 32));
    auto* label = new QLabel(QStringLiteral("Quorbel Version 0.1"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout(this);
    row->addWidget(icon);
    row->addWidget(label, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
}

}  // namespace quorbel
