#include "panel/DialogBuilder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <qdrawutil.h>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorbel::res {

namespace {

// A frame whose top line runs through the middle of its title, as the templates were laid out
// for: the controls inside start just below the title, not below a title row of their own.
class TemplateGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const QString text = title();
        const int indent = metrics.averageCharWidth();
        const QRect textRect(indent, 0, metrics.horizontalAdvance(text) + 2, metrics.height());

        painter.save();
        if (!text.isEmpty())
            painter.setClipRegion(QRegion(rect()) - QRegion(textRect.adjusted(-2, 0, 2, 0)));
        // An etched line, drawn here: styles of their own would put the line below the title.
        qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1, 0);
        painter.restore();
        style()->drawItemText(&painter, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                              text, QPalette::WindowText);
    }
};

// A pair of arrow buttons that changes no value of its own.
QWidget* makeUpDown(QWidget* parent, const QString& name)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto& [arrow, word] : {std::pair{Qt::UpArrow, "up"}, std::pair{Qt::DownArrow, "down"}}) {
        auto* b = new QToolButton(box);
        b->setArrowType(arrow);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        b->setAccessibleName(name + QLatin1Char(' ') + QLatin1String(word));
        column->addWidget(b);
    }
    return box;
}

// Qt on Linux reports a drop-down box's shown entry as its name, so a reader would hear "1/25"
// five times and never "Shutter -2". A box named in its template keeps that name; the entry
// stays its value. Children and actions are those of Qt's own drop-down box.
class NamedComboBoxAccessible : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return combo()->accessibleName();
        case QAccessible::Value: return combo()->currentText();
        default: return QAccessibleWidget::text(t);
        }
    }

    // The list of entries, then the field.
    int childCount() const override { return combo()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->isEditable())
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child->object() == combo()->view())
            return 0;
        if (combo()->isEditable() && child->object() == combo()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QLineEdit* field = combo()->lineEdit();
        if (field && QRect(field->mapToGlobal(QPoint(0, 0)), field->size()).contains(x, y))
            return child(1);
        return nullptr;
    }
    // The field never holds the focus itself; it is the box's focused part.
    QAccessibleInterface* focusChild() const override { return combo()->isEditable() ? child(1) : nullptr; }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return QAccessibleWidget::doAction(action);
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* namedComboBoxFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    auto* combo = qobject_cast<QComboBox*>(object);
    return combo && !combo->accessibleName().isEmpty() ? new NamedComboBoxAccessible(combo) : nullptr;
}

// Typed text in a drop-down box selects nothing and sends nothing: only a choice from the list
// counts. When the field loses focus it shows the chosen item again.
void ignoreTypedText(QComboBox* combo)
{
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    QLineEdit* field = combo->lineEdit();
    QObject::disconnect(field, &QLineEdit::editingFinished, combo, nullptr);
    QObject::disconnect(field, &QLineEdit::returnPressed, combo, nullptr);
    QObject::connect(field, &QLineEdit::editingFinished, combo, [combo] {
        const int i = combo->currentIndex();
        combo->setEditText(i >= 0 ? combo->itemText(i) : QString());
    });
}

// The wheel turns a drop-down box only while it has the keyboard focus: rolling the wheel over
// the window, to scroll past it, changes no setting. The wheel then goes on to the window.
class WheelNeedsFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (combo == nullptr || combo->hasFocus() || (combo->lineEdit() && combo->lineEdit()->hasFocus()))
            return false;
        event->ignore();
        return true;
    }
};

QString plainText(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QWidget* makeControl(QDialog& dialog, const TemplateControl& entry, const DialogUnits& units)
{
    const QString text = plainText(entry.text);
    const QString name = entry.accessibleName ? QString::fromUtf8(entry.accessibleName) : QString(text).remove(u'&');
    QWidget* w = nullptr;
    switch (entry.kind) {
    case ControlKind::DefaultButton:
    case ControlKind::Button: {
        auto* b = new QPushButton(text, &dialog);
        b->setDefault(entry.kind == ControlKind::DefaultButton);
        if (entry.number == 1)
            QObject::connect(b, &QPushButton::clicked, &dialog, &QDialog::accept);
        w = b;
        break;
    }
    case ControlKind::ComboBox: {
        auto* c = new QComboBox(&dialog);
        c->setAccessibleName(name);   // before anything could ask a reader's view of the box
        c->addItems(itemLabels(entry.items));
        ignoreTypedText(c);
        c->installEventFilter(new WheelNeedsFocus(c));
        c->lineEdit()->setAccessibleName(name);
        c->setCurrentIndex(-1);
        w = c;
        break;
    }
    case ControlKind::AutoCheckBox:
        w = new QCheckBox(text, &dialog);
        break;
    case ControlKind::GroupBox:
        w = new TemplateGroupBox(text, &dialog);
        break;
    case ControlKind::Edit:
        if (entry.styles & Multiline) {
            auto* e = new QPlainTextEdit(&dialog);
            e->setReadOnly(entry.styles & ReadOnly);
            e->setTabChangesFocus(true);
            e->setVerticalScrollBarPolicy((entry.styles & VScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
            e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Long lines wrap, so a whole line can be read without scrolling sideways.
            e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            w = e;
        } else {
            auto* e = new QLineEdit(text, &dialog);
            e->setReadOnly(entry.styles & ReadOnly);
            e->setFrame(entry.styles & Border);
            if (entry.styles & AlignRight)
                e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (entry.styles & DigitsOnly)
                e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
            w = e;
        }
        break;
    case ControlKind::Label: {
        auto* l = new QLabel(text, &dialog);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
        break;
    }
    case ControlKind::BlackFrame: {
        auto* f = new QFrame(&dialog);
        f->setAutoFillBackground(true);
        QPalette p = f->palette();
        p.setColor(QPalette::Window, Qt::black);
        f->setPalette(p);
        w = f;
        break;
    }
    case ControlKind::UpDown:
        w = makeUpDown(&dialog, name);
        break;
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(&dialog);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(true);
        bar->setFormat(QString());
        w = bar;
        break;
    }
    case ControlKind::Icon: {
        auto* l = new QLabel(&dialog);
        const QRect r = units.toPixels(entry.x, entry.y, entry.width, entry.height);
        const int side = std::min(r.width(), r.height());
        l->setPixmap(QIcon(iconPath(kIconResource)).pixmap(side, side));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
        break;
    }
    }

    const int height = entry.kind == ControlKind::ComboBox ? std::min(entry.height, kComboFieldHeight) : entry.height;
    w->setGeometry(units.toPixels(entry.x, entry.y, entry.width, height));
    w->setFocusPolicy((entry.styles & TabStop) ? Qt::StrongFocus : Qt::NoFocus);
    if (!name.isEmpty() && entry.kind != ControlKind::Label && entry.kind != ControlKind::GroupBox)
        w->setAccessibleName(name);
    if (entry.number != kNoNumber)
        w->setObjectName(QStringLiteral("control%1").arg(entry.number));
    if (entry.styles & Hidden)
        w->hide();
    return w;
}

}  // namespace

DialogUnits DialogUnits::forFont(const QFont& font)
{
    // The average width of the letters, as dialog units have always been measured.
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(letters) / letters.size() / 4.0, metrics.height() / 8.0};
}

QRect DialogUnits::toPixels(int left, int top, int width, int height) const
{
    const int l = static_cast<int>(std::lround(left * x));
    const int t = static_cast<int>(std::lround(top * y));
    const int r = static_cast<int>(std::lround((left + width) * x));
    const int b = static_cast<int>(std::lround((top + height) * y));
    return QRect(QPoint(l, t), QSize(r - l, b - t));
}

QFont templateFont(const DialogTemplate& dialogTemplate)
{
    QFont font(QString::fromUtf8(dialogTemplate.fontFamily), dialogTemplate.pointSize);
    if (!QFontInfo(font).exactMatch()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(dialogTemplate.pointSize);
    }
    return font;
}

BuiltDialog buildDialog(QDialog& dialog, const DialogTemplate& t)
{
    static const bool namedBoxes = (QAccessible::installFactory(&namedComboBoxFactory), true);
    Q_UNUSED(namedBoxes);

    BuiltDialog built;
    dialog.setWindowTitle(QString::fromUtf8(t.caption));
    dialog.setFont(templateFont(t));
    built.units = DialogUnits::forFont(dialog.font());

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.windowStyles & Caption)
        flags |= Qt::WindowTitleHint;
    if (t.windowStyles & SystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.windowStyles & MinimiseBox)
        flags |= Qt::WindowMinimizeButtonHint;
    if (t.windowStyles & MaximiseBox)
        flags |= Qt::WindowMaximizeButtonHint;
    dialog.setWindowFlags(flags);
    const QSize size = built.units.toPixels(0, 0, t.width, t.height).size();
    if (t.windowStyles & ModalFrame)
        dialog.setFixedSize(size);
    else
        dialog.resize(size);

    QWidget* previousStop = nullptr;
    for (const TemplateControl& entry : t.controls) {
        QWidget* w = makeControl(dialog, entry, built.units);
        built.inOrder.push_back(w);
        if (entry.number != kNoNumber)
            built.byNumber.insert(entry.number, w);
        if (entry.styles & TabStop) {
            if (previousStop)
                QWidget::setTabOrder(previousStop, w);
            previousStop = w;
        }
    }
    // Frames lie behind the controls they surround, so they never take a click meant for them.
    for (QWidget* w : built.inOrder)
        if (qobject_cast<QGroupBox*>(w))
            w->lower();
    return built;
}

}  // namespace quorbel::res
