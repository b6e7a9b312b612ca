#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The form's table against its Designer file, and the generator against
the ordinary edits of a form in Designer: each either comes out right in the
table or is refused with a message that says what to change.

Usage: layout_test.py tools/gen_layout.py src/uGUI.ui src/uGUI_layout.h
Reads those files; writes nothing.
"""
import importlib.util
import sys
from pathlib import Path

gen_path, ui_path, table_path = (Path(a) for a in sys.argv[1:4])
module_spec = importlib.util.spec_from_file_location("gen_layout", gen_path)
gen = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(gen)

ui = ui_path.read_text(encoding="utf-8")
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(name)


def row_of(table, control):
    return next((line for line in table.splitlines() if line.startswith(f'    {{u"{control}", ')), "")


def edited(old, new, count=1):
    assert ui.count(old) >= count, old
    return ui.replace(old, new, count)


check("the checked-in table is the form's", gen.generate(ui, ui_path.name) == table_path.read_text(encoding="utf-8"),
      "run tools/gen_layout.py")

BUTTON_TEXT = "<string>Button1</string>"
LABEL_TEXT = "<string>Punkte</string>"
EDIT1 = '<widget class="QLineEdit" name="Edit1">'

# (row, edited form, control, what its row must hold)
right = [
    ("a mnemonic on Button1", edited(BUTTON_TEXT, "<string>&amp;Hinzuf\u00fcgen</string>"), "Button1",
     ['u"&Hinzuf\u00fcgen", 2, true,']),
    ("an entity in a label", edited(LABEL_TEXT, "<string>Punkte &amp; &#228;</string>"), "Label2",
     ['u"Punkte & \u00e4"']),
    ("quotes and a backslash in a label", edited(LABEL_TEXT, "<string>\"a\\b\"</string>"), "Label2",
     ['u"\\"a\\\\b\\""']),
    ("attributes in the other order", edited(EDIT1, '<widget name="Edit1" class="QLineEdit">'), "Edit1",
     ['{384, 24, 185, 21}, u"Edit1", 0, false']),
    ("a string marked not for translation", edited(BUTTON_TEXT, '<string notr="true">Button1</string>'),
     "Button1", ['u"Button1", 2, true']),
]
for name, form, control, wanted in right:
    try:
        row = row_of(gen.generate(form, ui_path.name), control)
        check(name, row and all(w in row for w in wanted), row or "no row")
    except gen.LayoutError as e:
        check(name, False, f"refused: {e}")

STYLE = '<property name="styleSheet">\n    <string>color: red; background: white;</string>\n   </property>\n'
# (row, edited form, words the refusal must contain)
refused = [
    ("a style sheet with ; on Edit1", edited(EDIT1 + "\n", EDIT1 + "\n   " + STYLE), ["Edit1", "styleSheet"]),
    ("no point size", edited("<pointsize>8</pointsize>", ""), ["point size"]),
    ("a QDialog form", edited('<widget class="QWidget" name="Form1">', '<widget class="QDialog" name="Form1">'),
     ["QDialog"]),
    ("a check box", edited('class="QPushButton"', 'class="QCheckBox"'), ["Button1", "QCheckBox"]),
    ("a memo's scroll bars", edited('<widget class="QPlainTextEdit" name="Memo1">\n',
                                    '<widget class="QPlainTextEdit" name="Memo1">\n   <property name='
                                    '"verticalScrollBarPolicy">\n    <enum>Qt::ScrollBarAsNeeded</enum>\n'
                                    '   </property>\n'), ["Memo1", "verticalScrollBarPolicy"]),
    ("a bold font", edited("<pointsize>8</pointsize>", "<pointsize>8</pointsize><bold>true</bold>"), ["bold"]),
    ("a tab stop of no control", edited("<tabstop>Memo1</tabstop>", "<tabstop>Memo2</tabstop>"), ["Memo2"]),
    ("a name C++ cannot use", edited('name="Edit2"', 'name="Edit 2"'), ["Edit 2"]),
    ("two controls of one name", edited('name="Edit2"', 'name="Edit1"'), ["Edit1"]),
    ("a Qt layout", edited(" <widget class=\"QLineEdit\" name=\"Edit1\">",
                           " <layout class=\"QVBoxLayout\" name=\"v\"/>\n  <widget class=\"QLineEdit\" name=\"Edit1\">"),
     ["layout"]),
    ("not XML", ui[:200], ["not a Designer file"]),
]
for name, form, words in refused:
    try:
        gen.generate(form, ui_path.name)
        check(name, False, "taken without a word")
    except gen.LayoutError as e:
        check(name, all(w in str(e) for w in words), str(e))

if failures:
    print(f"{len(failures)} of {1 + len(right) + len(refused)} rows failed", file=sys.stderr)
    sys.exit(1)
print(f"all {1 + len(right) + len(refused)} rows passed")
