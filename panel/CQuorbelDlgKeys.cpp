// The panel from the keyboard: the order Tab takes through it, the shortcuts of its three
// commands (shown in its menu), a tooltip on every control, and read-only fields that look it.

#include "panel/CQuorbelDlg.h"

#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "session/PanelTables.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace quorbel {

namespace {

// A command of the menu that does what its button does, when the button can.
QAction* commandFor(CQuorbelDlg& panel, QAbstractButton* button, const QString& text, const QKeySequence& keys)
{
    auto* action = new QAction(text, &panel);
    action->setShortcut(keys);
    action->setShortcutVisibleInContextMenu(true);
    QObject::connect(action, &QAction::triggered, button, [button] { button->click(); });
    return action;
}

}  // namespace

void CQuorbelDlg::setUpKeyboard()
{
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < std::size_t(session::kTabStops); ++i) {
        QWidget* w = control(session::tabOrder[i]);
        if (previous != nullptr)
            setTabOrder(previous, w);
        previous = w;
    }
    // Read-only fields: out of Tab's way, and drawn on the window's colour, not a field's.
    for (int number : {ctl::kCameraMode, ctl::kImageNo}) {
        auto* field = qobject_cast<QLineEdit*>(control(number));
        field->setFocusPolicy(Qt::ClickFocus);
        QPalette palette = field->palette();
        palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
        field->setPalette(palette);
    }
    auto* log = control(ctl::kStatusLog);
    QPalette logPalette = log->palette();
    logPalette.setBrush(QPalette::Base, logPalette.brush(QPalette::Window));
    log->setPalette(logPalette);

    for (const session::ControlTip& tip : session::controlTips)
        if (QWidget* w = control(tip.control))
            w->setToolTip(QString::fromUtf8(tip.text));
    preview->setToolTip(control(ctl::kPreviewFrame)->toolTip());

    // The three commands, first in the menu, each with its shortcut shown there.
    const auto button = [this](int number) { return qobject_cast<QAbstractButton*>(control(number)); };
    QAction* first = sysMenu->actions().value(0);
    QAction* make = nullptr;
    for (QAction* a : sysMenu->actions())
        if (a->text() == QLatin1String("Make Panorama"))
            make = a;
    QAction* capture = commandFor(*this, button(ctl::kCapture), QStringLiteral("Capture"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    capture->setObjectName(QStringLiteral("captureAction"));
    sysMenu->insertAction(first, capture);
    addAction(capture);
    if (auto* newPanorama = findChild<QAction*>(QStringLiteral("newPanoramaAction"))) {
        newPanorama->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        newPanorama->setShortcutVisibleInContextMenu(true);
        sysMenu->insertAction(first, newPanorama);
        addAction(newPanorama);
    }
    if (make != nullptr) {
        make->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
        make->setShortcutVisibleInContextMenu(true);
        addAction(make);
    }
}

}  // namespace quorbel
