#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The form's table against its Designer file, and the generator against
the ordinary edits of a form in Designer: each either comes out right in the
table or is refused with a message that says what to change.

Usage: layout_test.py tools/gen_layout.py src/uGUI.ui src/uGUI_layout.h
Reads those files; writes nothing.
"""
import importlib.util
import re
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


def edited(old, new, count=1, form=None):
    form = ui if form is None else form
    assert form.count(old) >= count, old
    return form.replace(old, new, count)


def literals(row):
    """The texts of a row's C++ literals, read as the compiler reads them:
    an octal escape ends after three digits, a hexadecimal one runs on
    through every hexadecimal digit after it."""
    simple = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?", "a": "\a",
              "b": "\b", "f": "\f", "v": "\v"}
    out = []
    for body in re.findall(r'u"((?:[^"\\]|\\.)*)"', row):
        s, i = [], 0
        while i < len(body):
            if body[i] != "\\":
                s.append(body[i])
                i += 1
                continue
            m = (re.match(r"[0-7]{1,3}", body[i + 1:]) or re.match(r"x[0-9A-Fa-f]+", body[i + 1:])
                 or re.match(r"u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}", body[i + 1:]))
            if m and m.group()[0] in "xuU":
                s.append(chr(int(m.group()[1:], 16)))
            elif m:
                s.append(chr(int(m.group(), 8)))
            else:
                m = re.match(".", body[i + 1:])
                s.append(simple[m.group()])
            i += 1 + len(m.group())
        out.append("".join(s))
    return out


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

# (row, edited form, control, its text as C++ reads the literal)
texts = [
    ("control characters before hexadecimal letters",
     edited(LABEL_TEXT, "<string>Punkte&#9;a&#127;f&#13;b</string>"), "Label2", "Punkte\ta\x7ff\rb"),
    ("a line break and a backslash before digits", edited(LABEL_TEXT, "<string>a&#10;b\\0x</string>"), "Label2",
     "a\nb\\0x"),
]
for name, form, control, wanted in texts:
    try:
        row = row_of(gen.generate(form, ui_path.name), control)
        got = literals(row)[1] if row else None
        check(name, got == wanted, f"{got!r} from {row or 'no row'}")
    except gen.LayoutError as e:
        check(name, False, f"refused: {e}")

# Names that C++ can use though Python cannot: the table has them as they are.
for word in ("lambda", "None", "pass"):
    name = f"a control named {word}, which is no C++ keyword"
    try:
        table = gen.generate(ui.replace("Edit2", word), ui_path.name)
        check(name, f"inline constexpr gui::Id<gui::Kind::edit> {word}{{3}};" in table, table)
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
    ("a property with two values on Edit1", edited("<string>Edit1</string>", "<string>a</string><string>b</string>"),
     ["Edit1", "text", "single value"]),
    ("a caption with two values", edited("<string>Form1</string>", "<string>a</string><string>b</string>"),
     ["Form1", "windowTitle", "single value"]),
    ("a widget inside Edit1", edited(EDIT1 + "\n", EDIT1 + '\n   <widget class="QLabel" name="Inner"/>\n'),
     ["Edit1", "Inner"]),
    ("a text as a cstring", edited(BUTTON_TEXT, "<cstring>Button1</cstring>"), ["Button1", "text", "<cstring>"]),
    ("a buddy as a string", edited("<cstring>Edit2</cstring>", "<string>Edit2</string>"),
     ["Label2", "buddy", "<string>"]),
    ("a geometry as a size", edited("<rect>\n     <x>384</x>", "<size>\n     <x>384</x>").replace(
        "<height>21</height>\n    </rect>", "<height>21</height>\n    </size>", 1), ["Edit1", "geometry", "<size>"]),
    ("a default as a string", edited("<bool>true</bool>", "<string>true</string>"), ["Button1", "default"]),
    ("a geometry in fractions", edited("<x>384</x>", "<x>384.5</x>"), ["Edit1", "geometry", "whole pixels"]),
    ("a geometry in words", edited("<width>185</width>", "<width>wide</width>"), ["Edit1", "geometry"]),
    ("a geometry without its height", edited("<height>21</height>", ""), ["Edit1", "geometry"]),
    ("a bool that is yes", edited("<bool>true</bool>", "<bool>yes</bool>"), ["Button1", "default", "true or false"]),
    ("point size 0", edited("<pointsize>8</pointsize>", "<pointsize>0</pointsize>"), ["point size"]),
    ("a point size in other digits", edited("<pointsize>8</pointsize>", "<pointsize>\u00b2</pointsize>"),
     ["point size"]),
    ("a font without a family", edited("<family>Tahoma</family>", ""), ["font", "family"]),
    ("two forms", edited(" <tabstops>", ' <widget class="QWidget" name="Form2"/>\n <tabstops>'), ["more than one form"]),
    ("a connection", edited("<connections/>", "<connections><connection><sender>Button1</sender></connection>"
                                              "</connections>"), ["connections"]),
    ("a buddy of no control", edited("<cstring>Edit2</cstring>", "<cstring>Edit3</cstring>"), ["Label2", "Edit3"]),
    ("a form property the layer does not build", edited("  <property name=\"windowTitle\">",
                                                        "  <property name=\"windowOpacity\">\n   <double>0.5</double>\n"
                                                        "  </property>\n  <property name=\"windowTitle\">"),
     ["Form1", "windowOpacity"]),
    ("a tab stop twice", edited("<tabstop>Memo1</tabstop>", "<tabstop>Memo1</tabstop><tabstop>Edit1</tabstop>"),
     ["Edit1", "twice"]),
    ("a class that is a C++ keyword", edited("<class>TForm1</class>", "<class>namespace</class>"), ["namespace"]),
    ("a form named for the table's own", edited('name="Form1"', 'name="controls"'), ["controls"]),
    ("a reserved name", ui.replace("Edit2", "_Edit2"), ["_Edit2", "reserves"]),
    ("a name with two underscores", ui.replace("Edit2", "Edit__2"), ["Edit__2", "reserves"]),
] + [(f"the C++ keyword {word} as a name", ui.replace("Edit2", word), [repr(word)])
     for word in ("class", "and", "char8_t", "co_await", "requires", "form")]
# A refusal is a LayoutError with its message; any other exception is a
# crash of the generator, not a refusal.
for name, form, words in refused:
    try:
        gen.generate(form, ui_path.name)
        check(name, False, "taken without a word")
    except gen.LayoutError as e:
        check(name, all(w in str(e) for w in words), str(e))
    except Exception as e:
        check(name, False, f"no refusal but {type(e).__name__}: {e}")

rows = 1 + len(right) + len(texts) + 3 + len(refused)
if failures:
    print(f"{len(failures)} of {rows} rows failed", file=sys.stderr)
    sys.exit(1)
print(f"all {rows} rows passed")
