// SPDX-License-Identifier: MIT
// What screen readers and desktops learn of the main window, read through
// Qt's accessibility interface on the offscreen platform: each control's
// name, role and label, the form as a named frame, the German texts of Qt's
// own context menu, and the desktop entry the window belongs to.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

#include "gui/qt/native.h"
#include "gui/qt/start.h"
#include "gui/window.h"
#include "uGUI.h"

namespace {

QAccessibleInterface* accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// A menu entry's text as read: without its mnemonic and shortcut.
QString entry_text(const QAction* action) {
  QString text = action->text();
  text.remove(u'&');
  return text.section(u'\t', 0, 0);
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TForm1> form;

  QWidget* control(const QString& name) const {
    return gui::qt::control_of(*form, gui::find_control(form->layout(), name.toStdU16String()));
  }
  QWidget* window() const { return gui::qt::window_of(*form); }

 private slots:
  void initTestCase() {
    form = gui::build_form<TForm1>();
    Form1 = form.get();
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
  }

  void cleanupTestCase() {
    Form1 = nullptr;
    form.reset();
  }

  // The form is a frame, named by its caption.
  void form_is_named_frame() {
    QAccessibleInterface* iface = accessible(window());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Form1"));
    QCOMPARE(window()->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(iface->childCount(), 6);
  }

  // Each control's role and name; the fields are named by their labels.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("accessible_name");
    QTest::addColumn<QString>("label");
    QTest::newRow("Edit1") << "Edit1" << QAccessible::EditableText << "Name Spieler:"
                           << "Label1";
    QTest::newRow("Edit2") << "Edit2" << QAccessible::EditableText << "Punkte"
                           << "Label2";
    QTest::newRow("Button1") << "Button1" << QAccessible::Button << "Button1"
                             << "";
    QTest::newRow("Memo1") << "Memo1" << QAccessible::EditableText << "Rangliste"
                           << "";
  }

  void controls() {
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, accessible_name);
    QFETCH(QString, label);
    QAccessibleInterface* iface = accessible(control(name));
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name).trimmed(), accessible_name);

    const auto labels = iface->relations(QAccessible::Label);
    if (label.isEmpty()) {
      QVERIFY(labels.isEmpty());
    } else {
      QCOMPARE(labels.size(), 1);
      QCOMPARE(labels.front().first->object(), control(label));
      // ...and the label names the field it labels.
      const auto labelled = accessible(control(label))->relations(QAccessible::Labelled);
      QCOMPARE(labelled.size(), 1);
      QCOMPARE(labelled.front().first->object(), control(name));
    }
  }

  // The button says what it does, its caption being only its name; the
  // memo says what it shows. The fields are described by their labels.
  void described_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("Button1") << "Button1"
                             << "Trägt den Namen und die Punkte in die Rangliste ein";
    QTest::newRow("Memo1")
        << "Memo1"
        << "Zeigt die Rangliste: jeder Platz mit Name und Punkten, die meisten Punkte zuerst";
  }

  void described() {
    QFETCH(QString, name);
    QFETCH(QString, description);
    QCOMPARE(accessible(control(name))->text(QAccessible::Description), description);
  }

  // Qt's own texts are German: the edit fields' context menu.
  void context_menu_german_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("Edit1") << "Edit1";
    QTest::newRow("Edit2") << "Edit2";
  }

  void context_menu_german() {
    QFETCH(QString, field);
    auto* edit = qobject_cast<QLineEdit*>(control(field));
    QVERIFY(edit);
    const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
      if (!action->isSeparator()) entries << entry_text(action);
    }
    QCOMPARE(entries, QStringList({QStringLiteral("Rückgängig"), QStringLiteral("Wiederherstellen"),
                                   QStringLiteral("Ausschneiden"), QStringLiteral("Kopieren"),
                                   QStringLiteral("Einfügen"), QStringLiteral("Löschen"),
                                   QStringLiteral("Alles auswählen")}));
  }

  // The window belongs to the desktop entry of the application's id.
  void desktop_entry() {
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(HOF_APP_ID));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral(HOF_WM_CLASS));
  }
};

int main(int argc, char* argv[]) {
  gui::Application app({argc, argv});
  app.initialize();
  AccessibilityTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "a11y_test.moc"
