#pragma once
// Builds a dialog's widgets from its template. Dialog units become pixels from the dialog font's
// own metrics, so the window keeps the template's proportions with any font and screen scale.

#include "res/DialogTemplate.h"

#include <QFont>
#include <QHash>
#include <QRect>

#include <vector>

class QDialog;
class QWidget;

namespace quorbel::res {

// Pixels per dialog unit: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its height.
struct DialogUnits {
    qreal x = 1;
    qreal y = 1;

    static DialogUnits forFont(const QFont& font);
    // Edges are mapped one by one, so controls that touch in the template touch on screen.
    QRect toPixels(int left, int top, int width, int height) const;
};

// The template's font where the system has it, otherwise the system's own dialog font at the
// template's point size.
QFont templateFont(const DialogTemplate& dialogTemplate);

struct BuiltDialog {
    DialogUnits units;
    QHash<int, QWidget*> byNumber;       // numbered controls
    std::vector<QWidget*> inOrder;       // every control, in template order
};

// Sets the dialog's caption, font, window kind and fixed size, and creates its controls as
// children in template order. A push button numbered 1 ends the dialog with OK.
BuiltDialog buildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate);

// Height of a drop-down box's field, in dialog units (the template gives the dropped list's).
constexpr int kComboFieldHeight = 14;

}  // namespace quorbel::res
