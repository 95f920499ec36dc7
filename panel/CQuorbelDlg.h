#pragma once
// The control panel. For now a window with OK and the About command; the full panel follows.

#include <QDialog>

namespace quorbel {

class CQuorbelDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQuorbelDlg(QWidget* parent = nullptr);

    static constexpr unsigned kAboutCommand = 0x0010;
    // Window commands: the About command (16, low four bits ignored) opens the About box; the
    // others (close, minimise, maximise, restore) do what the window system does by default.
    void onSysCommand(unsigned command, qintptr extra);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace quorbel
