#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns a Qt Designer form (.ui) into the C++ table that the window layer
builds the form from on every backend, with a typed id for each control.

Usage: tools/gen_layout.py [src/uGUI.ui] [src/uGUI_layout.h]

The form is read with a real XML parser. What the table cannot carry is
refused with a message naming the widget and what to change, never left out:
a form that is not a plain QWidget, a widget kind or property the layer does
not build, nested widgets or Qt layouts, a font without its point size. The
per-kind behaviour (a memo's wrapping, scroll bars and Tab) is the layer's
code, not the form's.
"""
import keyword
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


class LayoutError(Exception):
    pass


KINDS = {"QLineEdit": "edit", "QLabel": "label", "QPushButton": "button", "QPlainTextEdit": "memo"}
# The properties each kind's row takes, beside geometry.
COMMON = {"geometry", "accessibleName", "accessibleDescription"}
PROPERTIES = {
    "edit": COMMON | {"text"},
    "label": COMMON | {"text", "buddy"},
    "button": COMMON | {"text", "default"},
    "memo": COMMON | {"plainText"},
}
FORM_PROPERTIES = {"geometry", "font", "windowTitle"}
CPP_KEYWORDS = set(
    "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t "
    "char32_t class compl concept const consteval constexpr constinit const_cast continue co_await "
    "co_return co_yield decltype default delete do double dynamic_cast else enum explicit export "
    "extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq "
    "nullptr operator or or_eq private protected public register reinterpret_cast requires return "
    "short signed sizeof static static_assert static_cast struct switch template this thread_local "
    "throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while "
    "xor xor_eq controls form".split())


def cxx_text(s):
    """s as a C++ UTF-16 literal; the file is UTF-8."""
    out = []
    for c in s:
        if c in '\\"':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\%03o" % ord(c))
        else:
            out.append(c)
    return 'u"' + "".join(out) + '"'


def identifier(name, what):
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name or "") or name in CPP_KEYWORDS:
        raise LayoutError(f"{what} {name!r} is no name that C++ code can use")
    return name


def properties(widget, allowed, who):
    props = {}
    for child in widget:
        if child.tag == "property":
            name = child.get("name")
            if name not in allowed:
                raise LayoutError(f"{who} has the property {name}, which the window layer does not build; "
                                  f"remove it in Designer")
            if len(child) != 1:
                raise LayoutError(f"{who}: the property {name} has no single value")
            props[name] = child[0]
        elif child.tag == "widget":
            raise LayoutError(f"{who} holds the widget {child.get('name')}: controls sit on the form itself")
        elif child.tag in ("layout", "item", "spacer"):
            raise LayoutError(f"{who} has a Qt layout: the window layer places controls at fixed positions")
        else:
            raise LayoutError(f"{who} has <{child.tag}>, which the window layer does not build")
    return props


def value(props, name, kind, who, default=None):
    v = props.get(name)
    if v is None:
        if default is None:
            raise LayoutError(f"{who} has no {name}")
        return default
    if v.tag != kind:
        raise LayoutError(f"{who}: the property {name} is a <{v.tag}>, not a <{kind}>")
    return v


def text(props, name, who):
    v = props.get(name)
    if v is None:
        return ""
    if v.tag != "string":
        raise LayoutError(f"{who}: the property {name} is a <{v.tag}>, not a <string>")
    return v.text or ""


def rect(props, who):
    r = value(props, "geometry", "rect", who)
    parts = {c.tag: c.text for c in r}
    try:
        return [int(parts[k]) for k in ("x", "y", "width", "height")]
    except (KeyError, TypeError, ValueError):
        raise LayoutError(f"{who}: its geometry is not x, y, width and height in whole pixels") from None


def boolean(props, name, who):
    v = props.get(name)
    if v is None:
        return False
    if v.tag != "bool" or v.text not in ("true", "false"):
        raise LayoutError(f"{who}: the property {name} is not true or false")
    return v.text == "true"


def font(props, who):
    f = value(props, "font", "font", who)
    parts = {c.tag: c.text for c in f}
    unknown = set(parts) - {"family", "pointsize"}
    if unknown:
        raise LayoutError(f"{who}: the font sets {', '.join(sorted(unknown))}; the window layer takes "
                          f"a family and a point size alone")
    if not parts.get("family"):
        raise LayoutError(f"{who}: the font has no family")
    if not (parts.get("pointsize") or "").isdigit() or int(parts["pointsize"]) <= 0:
        raise LayoutError(f"{who}: the font has no point size")
    return parts["family"], int(parts["pointsize"])


def generate(ui_text, ui_name):
    try:
        root = ET.fromstring(ui_text)
    except ET.ParseError as e:
        raise LayoutError(f"not a Designer file: {e}") from None
    if root.tag != "ui":
        raise LayoutError("not a Designer file: its root is not <ui>")
    class_name, form = None, None
    for child in root:
        if child.tag == "class":
            class_name = identifier(child.text, "the form's class")
        elif child.tag == "widget":
            if form is not None:
                raise LayoutError("the file holds more than one form")
            form = child
        elif child.tag == "tabstops":
            pass
        elif child.tag in ("resources", "connections") and len(child) == 0:
            pass
        else:
            raise LayoutError(f"the file has <{child.tag}>, which the window layer does not build")
    if form is None or class_name is None:
        raise LayoutError("the file has no form or no class")
    if form.get("class") != "QWidget":
        raise LayoutError(f"the form is a {form.get('class')}; the window layer builds QWidget forms alone")
    form_name = identifier(form.get("name"), "the form's name")
    who = f"the form {form_name}"

    props, widgets = {}, []
    for child in form:
        if child.tag == "widget":
            widgets.append(child)
        elif child.tag == "property":
            name = child.get("name")
            if name not in FORM_PROPERTIES:
                raise LayoutError(f"{who} has the property {name}, which the window layer does not build; "
                                  f"remove it in Designer")
            props[name] = child[0] if len(child) == 1 else None
        else:
            raise LayoutError(f"{who} has <{child.tag}>: controls sit on the form at fixed positions")
    _, _, width, height = rect(props, who)
    family, points = font(props, who)
    caption = text(props, "windowTitle", who)

    tab_names = [t.text for t in root.iterfind("tabstops/tabstop")]
    rows, names = [], []
    for w in widgets:
        cls, name = w.get("class"), identifier(w.get("name"), "a control's name")
        who = f"{name} ({cls})"
        if cls not in KINDS:
            raise LayoutError(f"{name} is a {cls}, which the window layer does not have")
        if name in names:
            raise LayoutError(f"two controls are named {name}")
        kind = KINDS[cls]
        p = properties(w, PROPERTIES[kind], who)
        buddy = ""
        if "buddy" in p:
            buddy = value(p, "buddy", "cstring", who).text or ""
        rows.append({
            "name": name, "kind": kind, "rect": rect(p, who),
            "text": text(p, "plainText" if kind == "memo" else "text", who),
            "default": boolean(p, "default", who), "buddy": buddy,
            "accessible_name": text(p, "accessibleName", who),
            "accessible_description": text(p, "accessibleDescription", who),
        })
        names.append(name)
    for n in tab_names:
        if n not in names:
            raise LayoutError(f"the tab order names {n}, which is no control of the form")
    for r in rows:
        if r["buddy"] and r["buddy"] not in names:
            raise LayoutError(f"{r['name']} names {r['buddy']} as its buddy, which is no control of the form")

    out = [
        "// SPDX-License-Identifier: MIT",
        f"// The layout of {ui_name}, written by tools/gen_layout.py: edit the form in",
        "// Designer and run the tool again; the layout test checks that this table is",
        "// the form's.",
        "#pragma once",
        "",
        '#include "gui/layout.h"',
        "",
        f"namespace layouts::{class_name} {{",
        "",
        "// clang-format off",
        "inline constexpr gui::ControlLayout controls[] = {",
    ]
    for r in rows:
        tab = tab_names.index(r["name"]) if r["name"] in tab_names else -1
        x, y, cw, ch = r["rect"]
        out.append(
            f"    {{{cxx_text(r['name'])}, gui::Kind::{r['kind']}, {{{x}, {y}, {cw}, {ch}}}, {cxx_text(r['text'])}, "
            f"{tab}, {'true' if r['default'] else 'false'}, {cxx_text(r['buddy'])}, "
            f"{cxx_text(r['accessible_name'])}, {cxx_text(r['accessible_description'])}}},")
    out += [
        "};",
        "",
        f"inline constexpr gui::FormLayout form{{{cxx_text(class_name)}, {cxx_text(form_name)}, {cxx_text(caption)}, "
        f"{{{width}, {height}}}, {{{cxx_text(family)}, {points}}}, controls}};",
        "",
        "// The controls by name, each of its kind.",
    ]
    for i, r in enumerate(rows):
        out.append(f"inline constexpr gui::Id<gui::Kind::{r['kind']}> {r['name']}{{{i}}};")
    out += ["// clang-format on", "", f"}}  // namespace layouts::{class_name}", ""]
    return "\n".join(out)


def main(argv):
    here = Path(__file__).resolve().parent
    ui = Path(argv[1]) if len(argv) > 1 else here.parent / "src/uGUI.ui"
    dst = Path(argv[2]) if len(argv) > 2 else ui.with_name(ui.stem + "_layout.h")
    try:
        table = generate(ui.read_text(encoding="utf-8"), ui.name)
    except LayoutError as e:
        print(f"{ui}: {e}", file=sys.stderr)
        return 1
    if not dst.exists() or dst.read_text(encoding="utf-8") != table:
        dst.write_text(table, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
