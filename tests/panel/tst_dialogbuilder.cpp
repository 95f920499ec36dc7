// Widgets built from the window templates: how they answer the mouse wheel.

#include "panel/DialogBuilder.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

using namespace quorbel;

class TestDialogBuilder : public QObject {
    Q_OBJECT

    // As the window system delivers it to the widget under the pointer.
    static void roll(QWidget* target, int steps)
    {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(target, &wheel);
    }

private slots:
    // Rolling the wheel over a list that does not have the keyboard focus (scrolling past the
    // window) changes nothing and sends nothing; once the list has the focus, the wheel turns it.
    void wheelTurnsOnlyAFocusedList_data()
    {
        QTest::addColumn<int>("control");
        QTest::newRow("ISO list") << 1037;
        QTest::newRow("base shutter list") << 1002;
        QTest::newRow("aperture list") << 1010;
    }
    void wheelTurnsOnlyAFocusedList()
    {
        QFETCH(int, control);
        QDialog dialog;
        const res::BuiltDialog built = res::buildDialog(dialog, res::panelTemplate);
        auto* list = qobject_cast<QComboBox*>(built.byNumber.value(control));
        QVERIFY(list != nullptr);
        QCOMPARE(list->focusPolicy(), Qt::StrongFocus);  // the wheel gives no focus either
        list->setCurrentIndex(0);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        built.byNumber.value(1)->setFocus();  // OK has the focus

        QSignalSpy chosen(list, &QComboBox::activated);
        roll(list, 1);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(chosen.count(), 0);
        QVERIFY(!list->hasFocus());

        list->setFocus();
        QVERIFY(list->hasFocus());
        roll(list, 1);
        QCOMPARE(list->currentIndex(), 1);
        QCOMPARE(chosen.count(), 1);
    }
};

QTEST_MAIN(TestDialogBuilder)
#include "tst_dialogbuilder.moc"
