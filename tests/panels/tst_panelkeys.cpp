/*
 * Every slot starts from a freshly shown scripted fixture and drives one value box with QTest key
 * events or the clipboard. Each checks the resulting text, and some also check that nothing
 * reached the scripted component.
 */
#include "PanelFixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QtTest>

using ChargerRegisters::Id;

// Registers Id with the meta-type system so that deleteKeyDeletes_data can hold it in a column.
Q_DECLARE_METATYPE(ChargerRegisters::Id)

// What typing and pasting do in the current and voltage panels' value boxes:
// the decimal key filter, the keys it lets through as edits, and the length
// limit, driven through the real widgets against the scripted component.
class TestPanelKeys : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    std::unique_ptr<PanelFixture> fixture_;

    RegisterPanel& Panel(Id id) { return fixture_->Panel(id); }

private slots:
    void init()
    {
        fixture_ = PanelFixture::Scripted(script_);
        fixture_->area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
    }
    void cleanup() { fixture_.reset(); }

    void typedKeysAreFiltered_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("box");
        QTest::newRow("digits pass") << "123"
                                     << "123";
        // The letter, minus and point are dropped, so only the digits 1 and 2 land in the box.
        QTest::newRow("letter, minus, point dropped") << "1x-.2"
                                                      << "12";
        // The box takes five characters: of 1234567 the last two are refused.
        QTest::newRow("at most five typed") << "1234567"
                                            << "12345";
    }
    void typedKeysAreFiltered()
    {
        QFETCH(QString, typed);
        QFETCH(QString, box);
        QLineEdit* edit = ValueBox(Panel(Id::ChargeCurrent));
        edit->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), box);
    }

    void enterIsDiscardedBackspaceDeletes()
    {
        QLineEdit* edit = ValueBox(Panel(Id::ChargeCurrent));
        edit->clear();
        QTest::keyClicks(edit, "12");
        // Neither Return nor Enter alters the box, and by the final check neither triggers a
        // write.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(edit->text(), QStringLiteral("12"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("1"));
        // Moves the cursor in front of the remaining "1", so Delete removes it.
        QTest::keyClick(edit, Qt::Key_Left); // keys without text pass
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(edit->text(), QStringLiteral(""));
        QCOMPARE(script_->calls.size(), 0U);
    }

    // The platforms give some keys a control character as their text:
    // Delete comes as DEL (0x7F) under X11 and Wayland, from the keypad too.
    void deleteKeyDeletes_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("box");
        // The same Delete key arrives with DEL as its text, with no text, and from the keypad on
        // the hex charge option box. Each must delete the "1" in front of the cursor, leaving
        // "23".
        QTest::newRow("decimal box, DEL") << Id::ChargeCurrent << "\x7f" << Qt::KeyboardModifiers() << "23";
        QTest::newRow("decimal box, no text") << Id::ChargeCurrent << "" << Qt::KeyboardModifiers() << "23";
        QTest::newRow("hex box, keypad DEL")
            << Id::ChargeOption << "\x7f" << Qt::KeyboardModifiers(Qt::KeypadModifier) << "23";
    }
    void deleteKeyDeletes()
    {
        QFETCH(Id, id);
        QFETCH(QString, text);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, box);
        QLineEdit* edit = ValueBox(Panel(id));
        edit->setText(QStringLiteral("123"));
        // The cursor goes to the start, so Delete removes the leading "1".
        edit->setCursorPosition(0);

        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Delete, text, modifiers);

        QCOMPARE(edit->text(), box);
        QCOMPARE(script_->calls.size(), 0U);
    }

    void pasteIsNotFilteredButLimited()
    {
        QLineEdit* edit = ValueBox(Panel(Id::ChargeCurrent));
        edit->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("abcdefgh"));
        // A paste bypasses the digit filter, but the five-character limit still trims "abcdefgh"
        // to "abcde".
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("abcde"));
    }

    void longTextFromProgramStaysWhole()
    {
        QLineEdit* edit = ValueBox(Panel(Id::ChargeVoltage));
        // Text set by program is kept whole at six characters, past the five the user may type.
        edit->setText(QStringLiteral("-32768"));
        QCOMPARE(edit->text(), QStringLiteral("-32768"));
        edit->setCursorPosition(6);
        QTest::keyClicks(edit, "5"); // full: the user adds nothing
        QCOMPARE(edit->text(), QStringLiteral("-32768"));
        // Backspace still works on the over-long text and leaves five characters.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("-3276"));
    }
};

QTEST_MAIN(TestPanelKeys)
#include "tst_panelkeys.moc"
