#pragma once
// The "Head" dialog: which motorised head the camera stands on (protocol and serial port, from
// the ports Qt Serial Port lists), its baud rate, the settle delay after each move, its speed,
// and for G-code heads the axis letters, for Merlin heads the counts per turn.

#include "head/HeadChoice.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace quorbel {

class CHeadDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHeadDlg(const head::HeadChoice& current, QWidget* parent = nullptr);

    // What the dialog shows now.
    head::HeadChoice choice() const;
    // Runs the dialog; the choice when it was confirmed.
    static std::optional<head::HeadChoice> ask(QWidget* parent, const head::HeadChoice& current);

    QComboBox* protocolCombo = nullptr;
    QComboBox* portCombo = nullptr;
    QSpinBox* baudSpin = nullptr;
    QDoubleSpinBox* settleSpin = nullptr;
    QDoubleSpinBox* speedSpin = nullptr;
    QLineEdit* yawLetterEdit = nullptr;
    QLineEdit* pitchLetterEdit = nullptr;
    QSpinBox* countsSpin = nullptr;

private:
    void protocolChanged();
    head::HeadChoice base_;
};

}  // namespace quorbel
