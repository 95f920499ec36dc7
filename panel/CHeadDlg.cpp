/*
 * Lets the user edit a head::HeadChoice in a form and hands back a changed copy. The constructor
 * fills the widgets from the current choice, protocolChanged() enables those that matter for the
 * selected protocol, and choice() reads the widgets back over `base_`. The row number in the
 * protocol list is an index into `kProtocols`, both when a choice is shown and when it is read.
 * ask() wraps all this in one modal call.
 */
#include "panel/CHeadDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSerialPortInfo>
#include <QSpinBox>

namespace quorbel {

namespace {

// The protocols in the order the list shows them.
constexpr head::Protocol kProtocols[] = {head::Protocol::None, head::Protocol::Merlin, head::Protocol::Gcode};

}  // namespace

CHeadDlg::CHeadDlg(const head::HeadChoice& current, QWidget* parent) : QDialog(parent), base_(current)
{
    setWindowTitle(QStringLiteral("Head"));
    auto* form = new QFormLayout(this);

    protocolCombo = new QComboBox(this);
    // These labels must keep the order and number of `kProtocols`; the loop below counts to the
    // same 3.
    protocolCombo->addItems({QStringLiteral("None (simulated, or turned by hand)"), QStringLiteral("Merlin/Orion"),
                             QStringLiteral("G-code")});
    for (int i = 0; i < 3; ++i)
        if (kProtocols[i] == current.protocol)
            protocolCombo->setCurrentIndex(i);
    form->addRow(QStringLiteral("Protocol:"), protocolCombo);

    // The ports the system has now; any other path can be typed (a pseudo-terminal, say).
    portCombo = new QComboBox(this);
    portCombo->setEditable(true);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        portCombo->addItem(info.systemLocation());
    // Set after the ports are added, because the first item added to an empty combo box becomes
    // its current text. A saved port that is not plugged in now is still shown.
    portCombo->setCurrentText(current.port);
    portCombo->setToolTip(QStringLiteral("The serial port the head is connected to, such as /dev/ttyUSB0"));
    form->addRow(QStringLiteral("Port:"), portCombo);

    baudSpin = new QSpinBox(this);
    // The range comes before the value: a spin box starts with a maximum of 99 and would cut
    // 115200 down to it.
    baudSpin->setRange(0, 4000000);
    // Shown in place of the minimum, so 0 reads as these words, and 0 is what choice() returns for
    // it.
    baudSpin->setSpecialValueText(QStringLiteral("the protocol's own"));
    baudSpin->setValue(current.baud);
    form->addRow(QStringLiteral("Baud rate:"), baudSpin);

    settleSpin = new QDoubleSpinBox(this);
    settleSpin->setRange(0, head::kMaxSettleSeconds);
    settleSpin->setSingleStep(0.1);
    // The value is rounded to what is shown, so a saved 0.26 comes back as 0.3.
    settleSpin->setDecimals(1);
    settleSpin->setSuffix(QStringLiteral(" s"));
    settleSpin->setValue(current.settleSeconds);
    settleSpin->setToolTip(QStringLiteral("Waited after each move, before the first shot of the position"));
    form->addRow(QStringLiteral("Settle delay:"), settleSpin);

    speedSpin = new QDoubleSpinBox(this);
    // A saved speed outside 1 to 720 is pulled to the nearer end, and with no decimals 22.6
    // becomes 23.
    speedSpin->setRange(1, 720);
    speedSpin->setDecimals(0);
    speedSpin->setSuffix(QStringLiteral(" °/s"));
    speedSpin->setValue(current.degreesPerSecond);
    form->addRow(QStringLiteral("Speed:"), speedSpin);

    // Makes a field for one axis letter. The validator does not keep the user from leaving it
    // empty, which choice() allows for.
    const auto letter = [this](QChar value) {
        auto* edit = new QLineEdit(QString(value), this);
        edit->setMaxLength(1);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z]")), edit));
        return edit;
    };
    yawLetterEdit = letter(current.yawLetter);
    pitchLetterEdit = letter(current.pitchLetter);
    form->addRow(QStringLiteral("Yaw axis (G-code):"), yawLetterEdit);
    form->addRow(QStringLiteral("Pitch axis (G-code):"), pitchLetterEdit);

    countsSpin = new QSpinBox(this);
    // The top is 16777215, the largest number that fits in 24 bits.
    countsSpin->setRange(0, 0xFFFFFF);
    countsSpin->setSpecialValueText(QStringLiteral("read from the head"));
    countsSpin->setValue(static_cast<int>(current.countsPerTurn));
    form->addRow(QStringLiteral("Counts per turn (Merlin):"), countsSpin);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // Connected only once all the widgets exist, as the slot uses them. The selection made earlier
    // therefore raised no call, and the direct one below sets the first enabled states.
    connect(protocolCombo, &QComboBox::currentIndexChanged, this, &CHeadDlg::protocolChanged);
    protocolChanged();
}

void CHeadDlg::protocolChanged()
{
    // currentIndex() is -1 when nothing is selected; max() turns that into entry 0, None.
    const head::Protocol protocol = kProtocols[std::max(protocolCombo->currentIndex(), 0)];
    const bool serial = protocol != head::Protocol::None;
    for (QWidget* w : {static_cast<QWidget*>(portCombo), static_cast<QWidget*>(baudSpin),
                       static_cast<QWidget*>(settleSpin), static_cast<QWidget*>(speedSpin)})
        w->setEnabled(serial);
    yawLetterEdit->setEnabled(protocol == head::Protocol::Gcode);
    pitchLetterEdit->setEnabled(protocol == head::Protocol::Gcode);
    // Overrides what the loop above set for the speed: with Merlin the port, baud rate and settle
    // delay are open, but the speed is not.
    speedSpin->setEnabled(protocol == head::Protocol::Gcode);
    countsSpin->setEnabled(protocol == head::Protocol::Merlin);
}

head::HeadChoice CHeadDlg::choice() const
{
    // Starting from the original keeps whatever the form does not change. Disabled fields are read
    // as well, so settings of a protocol not selected now survive a switch and back.
    head::HeadChoice choice = base_;
    choice.protocol = kProtocols[std::max(protocolCombo->currentIndex(), 0)];
    choice.port = portCombo->currentText().trimmed();
    choice.baud = baudSpin->value();
    choice.settleSeconds = settleSpin->value();
    choice.degreesPerSecond = speedSpin->value();
    // An empty field keeps the letter from `base_`; a typed "x" is stored as 'X'.
    if (yawLetterEdit->text().size() == 1)
        choice.yawLetter = yawLetterEdit->text().at(0).toUpper();
    if (pitchLetterEdit->text().size() == 1)
        choice.pitchLetter = pitchLetterEdit->text().at(0).toUpper();
    choice.countsPerTurn = countsSpin->value();
    return choice;
}

std::optional<head::HeadChoice> CHeadDlg::ask(QWidget* parent, const head::HeadChoice& current)
{
    CHeadDlg dialog(current, parent);
    // Cancel, Escape and the close box all end here, and the caller gets nothing rather than an
    // unchanged choice.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

}  // namespace quorbel
