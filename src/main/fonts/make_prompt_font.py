#!/usr/bin/python3
"""Draws the prompt-glyph font: key caps and controller buttons at the code points the binding texts
and the navigation help use, each a shape with a short label whose letters come from DejaVu Sans.

make_prompt_font.py <DejaVu Sans file> <output .ttf>
Runs under Debian's python3, where python3-fontforge puts the fontforge module.
"""
import sys

import fontforge

EM = 1000
ASCENT = 800
DESCENT = 200
STROKE = 60

# The shapes, each a glyph 1000 units wide.
KEY = "key"  # a rounded key cap outline with the label inside
FACE = "face"  # a round controller button outline with the label inside
PILL = "pill"  # a small rounded button (back, guide, start, touchpad) with the label inside
STICK = "stick"  # a stick: a circle with the label inside
DPAD = "dpad"  # a cross; the label names the arm drawn filled (U, D, L, R) or none

LETTERS = [chr(ord("A") + i) for i in range(26)]


def table():
    glyphs = {}
    for i, letter in enumerate(LETTERS):
        glyphs[0xFF21 + i] = (KEY, letter)
    for digit in range(10):
        glyphs[0xFF10 + digit] = (KEY, str(digit))
    for number in range(1, 13):
        glyphs[0x2460 + number - 1] = (KEY, "F%d" % number)
    glyphs.update({
        0x23F4: (KEY, "\u2190"), 0x23F6: (KEY, "\u2191"), 0x23F5: (KEY, "\u2192"), 0x23F7: (KEY, "\u2193"),
        0x242F: (KEY, "Esc"), 0x242E: (KEY, "Enter"), 0x242D: (KEY, "Bksp"), 0x242B: (KEY, "Tab"),
        0x243A: (KEY, "Space"), 0x242C: (KEY, "Caps"), 0x2430: (KEY, "PrtSc"), 0x2431: (KEY, "ScrLk"),
        0x2432: (KEY, "Pause"), 0x2433: (KEY, "NumLk"), 0x2434: (KEY, "Ins"), 0x2435: (KEY, "Home"),
        0x2436: (KEY, "PgUp"), 0x2437: (KEY, "Del"), 0x2438: (KEY, "End"), 0x2439: (KEY, "PgDn"),
        0x2429: (KEY, "Shift"),
        # The arrow keys together: the keyboard's way to move between rows.
        0x2424: (KEY, "\u2190\u2191\u2193\u2192"),
        # Controller buttons, by SDL's names.
        0x21A7: (FACE, "A"), 0x21A6: (FACE, "B"), 0x21A4: (FACE, "X"), 0x21A5: (FACE, "Y"),
        0x21FA: (PILL, "Back"), 0x21F9: (PILL, "Home"), 0x21FB: (PILL, "Start"), 0x21E7: (PILL, "Pad"),
        0x21BA: (STICK, "L"), 0x21BB: (STICK, "R"),
        0x2198: (PILL, "LB"), 0x2199: (PILL, "RB"),
        0x219F: (DPAD, "U"), 0x21A1: (DPAD, "D"), 0x219E: (DPAD, "L"), 0x21A0: (DPAD, "R"),
        # The whole pad: the controller's way to move between rows.
        0x21CE: (DPAD, ""),
        # Stick axes: the stick and the direction.
        0x21C0: (STICK, "L\u2192"), 0x21BC: (STICK, "L\u2190"), 0x21C2: (STICK, "L\u2193"), 0x21BE: (STICK, "L\u2191"),
        0x21C1: (STICK, "R\u2192"), 0x21BD: (STICK, "R\u2190"), 0x21C3: (STICK, "R\u2193"), 0x21BF: (STICK, "R\u2191"),
        # Triggers, pressed and (the negative side) released.
        0x2196: (PILL, "LT"), 0x2197: (PILL, "RT"), 0x21DC: (PILL, "LT-"), 0x21DD: (PILL, "RT-"),
    })
    return glyphs


class TransformPen:
    """Forwards a glyph's outline to another pen, scaled and moved."""

    def __init__(self, pen, scale, dx, dy):
        self.pen, self.scale, self.dx, self.dy = pen, scale, dx, dy

    def _points(self, points):
        return [(x * self.scale + self.dx, y * self.scale + self.dy) for x, y in points]

    def moveTo(self, *points):
        self.pen.moveTo(*self._points(points))

    def lineTo(self, *points):
        self.pen.lineTo(*self._points(points))

    def curveTo(self, *points):
        self.pen.curveTo(*self._points(points))

    def qCurveTo(self, *points):
        points = [p for p in points if p is not None]
        self.pen.qCurveTo(*self._points(points))

    def closePath(self):
        self.pen.closePath()

    def endPath(self):
        self.pen.endPath()


# Contours are all drawn one way round; correctDirection then makes the nested ones holes.
def rectangle(pen, left, bottom, right, top):
    pen.moveTo((left, bottom))
    for corner in ((left, top), (right, top), (right, bottom)):
        pen.lineTo(corner)
    pen.closePath()


def rounded(pen, left, bottom, right, top, radius):
    """A rounded rectangle with quadratic corners."""
    pen.moveTo((left, bottom + radius))
    pen.lineTo((left, top - radius))
    pen.qCurveTo((left, top), (left + radius, top))
    pen.lineTo((right - radius, top))
    pen.qCurveTo((right, top), (right, top - radius))
    pen.lineTo((right, bottom + radius))
    pen.qCurveTo((right, bottom), (right - radius, bottom))
    pen.lineTo((left + radius, bottom))
    pen.qCurveTo((left, bottom), (left, bottom + radius))
    pen.closePath()


def ring(pen, left, bottom, right, top, radius):
    rounded(pen, left, bottom, right, top, radius)
    inner = min(max(radius - STROKE, 0), (right - left) / 2 - STROKE - 1, (top - bottom) / 2 - STROKE - 1)
    rounded(pen, left + STROKE, bottom + STROKE, right - STROKE, top - STROKE, inner)


def label(pen, source, text, left, bottom, right, top):
    """The text's DejaVu outlines, as large as fits in the box, centred."""
    glyphs = [source[ord(c)] for c in text]
    width = sum(g.width for g in glyphs)
    height = source.capHeight if source.capHeight > 0 else 0.729 * source.em
    scale = min((right - left) / width, (top - bottom) / height)
    x = left + ((right - left) - width * scale) / 2
    y = bottom + ((top - bottom) - height * scale) / 2
    for glyph in glyphs:
        glyph.draw(TransformPen(pen, scale, x, y))
        x += glyph.width * scale


def dpad(pen, filled_arm):
    """A cross: the centre and the named arm filled, the other arms hollow (all filled for none)."""
    centre_x, centre_y, half, arm = 500, 320, 130, 440
    arms = {
        "U": (centre_x - half, centre_y + half, centre_x + half, centre_y + arm),
        "D": (centre_x - half, centre_y - arm, centre_x + half, centre_y - half),
        "L": (centre_x - arm, centre_y - half, centre_x - half, centre_y + half),
        "R": (centre_x + half, centre_y - half, centre_x + arm, centre_y + half),
    }
    for name, (left, bottom, right, top) in arms.items():
        rectangle(pen, left, bottom, right, top)
        if filled_arm and name != filled_arm:
            rectangle(pen, left + STROKE, bottom + STROKE, right - STROKE, top - STROKE)
    rectangle(pen, centre_x - half, centre_y - half, centre_x + half, centre_y + half)


def draw(glyph, source, shape, text):
    pen = glyph.glyphPen()
    if shape == KEY:
        ring(pen, 40, -120, 960, 760, 140)
        label(pen, source, text, 150, 40, 850, 600)
    elif shape == FACE or shape == STICK:
        ring(pen, 60, -100, 940, 780, 440)
        label(pen, source, text, 250, 120, 750, 560)
    elif shape == PILL:
        ring(pen, 40, 40, 960, 600, 280)
        label(pen, source, text, 180, 170, 820, 470)
    elif shape == DPAD:
        dpad(pen, text)
    pen = None  # fontforge writes the outline into the glyph when its pen goes
    glyph.width = EM
    glyph.correctDirection()
    glyph.removeOverlap()
    glyph.correctDirection()


def main():
    source = fontforge.open(sys.argv[1])
    font = fontforge.font()
    font.familyname = font.fontname = "promptfont"
    font.fullname = "promptfont"
    font.em = EM
    font.ascent, font.descent = ASCENT, DESCENT
    font.encoding = "UnicodeFull"
    font.is_quadratic = True
    space = font.createChar(0x20)
    space.width = EM // 2
    for code_point, (shape, text) in sorted(table().items()):
        draw(font.createChar(code_point), source, shape, text)
    font.generate(sys.argv[2])


if __name__ == "__main__":
    main()
