# Writes the jog pad's pictures into res/ (SVG): the eight arrows, the origin and rotary
# buttons, the origin-move choices and the three mode buttons.
#   python3 make_jog_icons.py <res folder>
import math, os, sys
res = sys.argv[1]
W = "#f1f3f5"; A = "#339af0"; G = "#2f9e44"; GREY = "#868e96"
def svg(body):
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">\n' + body + '\n</svg>\n'
def s(d, c=W, w=4):
    return f'  <path d="{d}" fill="none" stroke="{c}" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"/>'
def f(d, c=W):
    return f'  <path d="{d}" fill="{c}"/>'
def circ(cx, cy, r, c=W, w=4, fill="none"):
    return f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}" stroke="{c}" stroke-width="{w}"/>'
def text(x, y, t, size=13, c=W):
    return (f'  <text x="{x}" y="{y}" font-family="Roboto, sans-serif" font-weight="bold" font-size="{size}" '
            f'fill="{c}" text-anchor="middle">{t}</text>')

# A chevron pointing right, turned to each direction (screen angles, y down).
# The diagonals get a shaft: a bare chevron on a diagonal reads as a corner.
def chevron(deg):
    d = "M16 8 L34 24 L16 40" if deg % 90 == 0 else "M19 11 L35 24 L19 37 M8 24 H34"
    return s(d, W, 6).replace("/>", f' transform="rotate({deg} 24 24)"/>')
icons = {}
for name, deg in [("arrow_r", 0), ("arrow_dr", 45), ("arrow_d", 90), ("arrow_dl", 135), ("arrow_l", 180),
                  ("arrow_ul", 225), ("arrow_u", 270), ("arrow_ur", 315)]:
    icons[name] = chevron(deg)

icons["origin"] = circ(24, 24, 13) + "\n" + s("M24 4 V44 M4 24 H44", W, 3) + "\n" + f'  <circle cx="24" cy="24" r="4" fill="{A}"/>'
def turn(clockwise):
    # An open circle with an arrowhead at its end.
    arc = s("M24 8 A16 16 0 1 1 8.9 18.7", W, 4)
    head = f("M24 2 L32 8 L24 14 Z")
    body = arc + "\n" + head
    return body if clockwise else body.replace("<path", '<path transform="matrix(-1 0 0 1 48 0)"')
icons["cw"] = turn(True)
icons["ccw"] = turn(False)

def axes(c):
    return s("M8 40 H40 M8 40 V8", c, 3) + "\n" + s("M36 36 L40 40 L36 44 M4 12 L8 8 L12 12", c, 3)
icons["mpos_xy"] = axes(W) + "\n" + f'  <circle cx="8" cy="40" r="5" fill="{A}"/>' + "\n" + text(30, 26, "M")
icons["wpos_xy"] = axes(W) + "\n" + f'  <circle cx="8" cy="40" r="5" fill="{G}"/>' + "\n" + text(30, 26, "W")
def zaxis(c, tag):
    return s("M16 6 V42", W, 3) + "\n" + s("M11 11 L16 6 L21 11", W, 3) + "\n" + f'  <circle cx="16" cy="6" r="5" fill="{c}"/>' + "\n" + text(33, 30, tag)
icons["mpos_z"] = zaxis(A, "M")
icons["wpos_z"] = zaxis(G, "W")

icons["digital_control"] = "\n".join(
    f'  <rect x="{x}" y="{y}" width="12" height="12" rx="2" fill="{W}"/>' for x, y in [(18, 4), (4, 18), (32, 18), (18, 32)]
) + "\n" + circ(24, 24, 3, GREY, 2)
icons["analog_control"] = circ(24, 24, 19, W, 3) + "\n" + f'  <circle cx="24" cy="24" r="8" fill="{A}"/>'
icons["dial_control"] = circ(24, 26, 16, W, 3) + "\n" + f'  <circle cx="24" cy="17" r="3" fill="{A}"/>' + "\n" + "\n".join(
    s(f"M{24 + 19 * math.cos(a):.1f} {26 + 19 * math.sin(a):.1f} L{24 + 22 * math.cos(a):.1f} {26 + 22 * math.sin(a):.1f}", W, 2)
    for a in [math.radians(d) for d in range(-90, 270, 36)])

for name, body in icons.items():
    with open(os.path.join(res, name + ".svg"), "w") as out:
        out.write(svg(body))
