#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns a Qt Designer form (.ui) into the C++ table that the window layer
builds the form from on every backend, with a typed id for each control.

Usage: tools/gen_layout.py [src/uGUI.ui] [src/uGUI_layout.h]

The form is read with a real XML parser. What the table cannot carry is
refused with a message naming the widget and what to change, never left out:
a form that is not a plain QWidget, a widget kind or property the layer does
not build, nested widgets or Qt layouts, a font without its family or point
size, names that C++ cannot use. The per-kind behaviour (a memo's wrapping,
scroll bars and Tab) is the layer's code, not the form's.

In three steps: parse() reads the file into a Form, refusing what a widget
or property cannot carry; check() refuses what the parts do not agree on
(tab stops and buddies that name no control, two controls of one name);
emit() writes the table.
"""
import re
import sys
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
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
# C++20's keywords ([lex.key]) and the alternative tokens that are spelt as
# names ([lex.digraph]): none of them can name a control, a form or its class.
# (Python's keyword module lists Python's, which C++ code may well use.)
CPP_KEYWORDS = frozenset("""
    alignas alignof asm auto bool break case catch char char8_t char16_t char32_t class concept const
    consteval constexpr constinit const_cast continue co_await co_return co_yield decltype default
    delete do double dynamic_cast else enum explicit export extern false float for friend goto if
    inline int long mutable namespace new noexcept nullptr operator private protected public register
    reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
    template this thread_local throw true try typedef typeid typename union unsigned using virtual void
    volatile wchar_t while
    and and_eq bitand bitor compl not not_eq or or_eq xor xor_eq
""".split())
# The names that the table itself declares beside the controls' ids.
TABLE_NAMES = frozenset({"controls", "form"})


@dataclass
class Control:
    name: str
    kind: str
    rect: list
    text: str
    default: bool
    buddy: str
    accessible_name: str
    accessible_description: str


@dataclass
class Form:
    class_name: str
    name: str
    caption: str
    width: int
    height: int
    family: str
    points: int
    tab_names: list = field(default_factory=list)
    controls: list = field(default_factory=list)


# --- parse ------------------------------------------------------------------------

def identifier(name, what):
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name or ""):
        raise LayoutError(f"{what} {name!r} is no name that C++ code can use")
    if name in CPP_KEYWORDS or name in TABLE_NAMES:
        raise LayoutError(f"{what} {name!r} is no name that C++ code can use: C++ or the table has it")
    if "__" in name or re.match(r"_[A-Z]", name):
        raise LayoutError(f"{what} {name!r} is no name that C++ code can use: C++ reserves it")
    return name


def properties(widget, allowed, who, controls=None):
    """The widget's properties by name, each its one value element. Only the
    form holds controls: their widgets go to the list controls."""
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
        elif child.tag == "widget" and controls is not None:
            controls.append(child)
        elif child.tag == "widget":
            raise LayoutError(f"{who} holds the widget {child.get('name')}: controls sit on the form itself")
        elif child.tag in ("layout", "item", "spacer"):
            raise LayoutError(f"{who} has a Qt layout: the window layer places controls at fixed positions")
        else:
            raise LayoutError(f"{who} has <{child.tag}>, which the window layer does not build")
    return props


def value(props, name, tag, who):
    """The value element of a property that must be there, of its tag."""
    v = props.get(name)
    if v is None:
        raise LayoutError(f"{who} has no {name}")
    if v.tag != tag:
        raise LayoutError(f"{who}: the property {name} is a <{v.tag}>, not a <{tag}>")
    return v


def text(props, name, who, tag="string"):
    if name not in props:
        return ""
    return value(props, name, tag, who).text or ""


def rect(props, who):
    parts = {c.tag: (c.text or "").strip() for c in value(props, "geometry", "rect", who)}
    try:
        numbers = [parts[k] for k in ("x", "y", "width", "height")]
    except KeyError:
        numbers = []
    if not numbers or not all(re.fullmatch(r"-?[0-9]+", n) for n in numbers):
        raise LayoutError(f"{who}: its geometry is not x, y, width and height in whole pixels")
    return [int(n) for n in numbers]


def boolean(props, name, who):
    if name not in props:
        return False
    v = value(props, name, "bool", who)
    if v.text not in ("true", "false"):
        raise LayoutError(f"{who}: the property {name} is not true or false")
    return v.text == "true"


def font(props, who):
    parts = {c.tag: c.text for c in value(props, "font", "font", who)}
    unknown = set(parts) - {"family", "pointsize"}
    if unknown:
        raise LayoutError(f"{who}: the font sets {', '.join(sorted(unknown))}; the window layer takes "
                          f"a family and a point size alone")
    if not parts.get("family"):
        raise LayoutError(f"{who}: the font has no family")
    points = parts.get("pointsize") or ""
    if not re.fullmatch(r"[0-9]+", points) or int(points) <= 0:
        raise LayoutError(f"{who}: the font has no point size")
    return parts["family"], int(points)


def control(widget):
    cls, name = widget.get("class"), identifier(widget.get("name"), "a control's name")
    if cls not in KINDS:
        raise LayoutError(f"{name} is a {cls}, which the window layer does not have")
    who = f"{name} ({cls})"
    kind = KINDS[cls]
    p = properties(widget, PROPERTIES[kind], who)
    return Control(
        name=name, kind=kind, rect=rect(p, who),
        text=text(p, "plainText" if kind == "memo" else "text", who),
        default=boolean(p, "default", who), buddy=text(p, "buddy", who, "cstring"),
        accessible_name=text(p, "accessibleName", who),
        accessible_description=text(p, "accessibleDescription", who))


def parse(ui_text):
    try:
        root = ET.fromstring(ui_text)
    except ET.ParseError as e:
        raise LayoutError(f"not a Designer file: {e}") from None
    if root.tag != "ui":
        raise LayoutError("not a Designer file: its root is not <ui>")
    class_name, widget = None, None
    for child in root:
        if child.tag == "class":
            class_name = identifier(child.text, "the form's class")
        elif child.tag == "widget":
            if widget is not None:
                raise LayoutError("the file holds more than one form")
            widget = child
        elif child.tag == "tabstops":
            pass
        elif child.tag in ("resources", "connections") and len(child) == 0:
            pass
        else:
            raise LayoutError(f"the file has <{child.tag}>, which the window layer does not build")
    if widget is None or class_name is None:
        raise LayoutError("the file has no form or no class")
    if widget.get("class") != "QWidget":
        raise LayoutError(f"the form is a {widget.get('class')}; the window layer builds QWidget forms alone")
    name = identifier(widget.get("name"), "the form's name")
    who = f"the form {name}"
    widgets = []
    props = properties(widget, FORM_PROPERTIES, who, widgets)
    _, _, width, height = rect(props, who)
    family, points = font(props, who)
    return Form(class_name=class_name, name=name, caption=text(props, "windowTitle", who),
                width=width, height=height, family=family, points=points,
                tab_names=[t.text for t in root.iterfind("tabstops/tabstop")],
                controls=[control(w) for w in widgets])


# --- check ------------------------------------------------------------------------

def check(form):
    names = set()
    for c in form.controls:
        if c.name in names:
            raise LayoutError(f"two controls are named {c.name}")
        names.add(c.name)
    for i, n in enumerate(form.tab_names):
        if n not in names:
            raise LayoutError(f"the tab order names {n}, which is no control of the form")
        if n in form.tab_names[:i]:
            raise LayoutError(f"the tab order names {n} twice")
    for c in form.controls:
        if c.buddy and c.buddy not in names:
            raise LayoutError(f"{c.name} names {c.buddy} as its buddy, which is no control of the form")
    return form


# --- emit -------------------------------------------------------------------------

def cxx_text(s):
    """s as a C++ UTF-16 literal; the file is UTF-8. Control characters are
    octal escapes, which end after three digits where a hexadecimal one
    would run on into the letters a to f after it."""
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


def row(c, tab):
    x, y, w, h = c.rect
    return (f"    {{{cxx_text(c.name)}, gui::Kind::{c.kind}, {{{x}, {y}, {w}, {h}}}, {cxx_text(c.text)}, "
            f"{tab}, {'true' if c.default else 'false'}, {cxx_text(c.buddy)}, "
            f"{cxx_text(c.accessible_name)}, {cxx_text(c.accessible_description)}}},")


def emit(form, ui_name):
    out = [
        "// SPDX-License-Identifier: MIT",
        f"// The layout of {ui_name}, written by tools/gen_layout.py: edit the form in",
        "// Designer and run the tool again; the layout test checks that this table is",
        "// the form's.",
        "#pragma once",
        "",
        '#include "gui/layout.h"',
        "",
        f"namespace layouts::{form.class_name} {{",
        "",
        "// clang-format off",
        "inline constexpr gui::ControlLayout controls[] = {",
    ]
    out += [row(c, form.tab_names.index(c.name) if c.name in form.tab_names else -1) for c in form.controls]
    out += [
        "};",
        "",
        f"inline constexpr gui::FormLayout form{{{cxx_text(form.class_name)}, {cxx_text(form.name)}, "
        f"{cxx_text(form.caption)}, {{{form.width}, {form.height}}}, {{{cxx_text(form.family)}, {form.points}}}, "
        "controls};",
        "",
        "// The controls by name, each of its kind.",
    ]
    out += [f"inline constexpr gui::Id<gui::Kind::{c.kind}> {c.name}{{{i}}};" for i, c in enumerate(form.controls)]
    out += ["// clang-format on", "", f"}}  // namespace layouts::{form.class_name}", ""]
    return "\n".join(out)


def generate(ui_text, ui_name):
    return emit(check(parse(ui_text)), ui_name)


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
