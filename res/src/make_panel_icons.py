# Writes the pictures of the home page's read-outs and panels into res/ (SVG), and the
# sources of the four probing pictures into res/src/ (probe*.svg); render_probe_pictures.cpp
# turns those into the PNG files of res/.
#   python3 make_panel_icons.py <res folder>
import os, sys
res = sys.argv[1]
W = "#f1f3f5"; G = "#2f9e44"; GREY = "#868e96"; R = "#e03131"; A = "#339af0"; Y = "#f59f00"; O = "#f76707"
def svg(body, size=48):
    return f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {size}" width="{size}" height="{size}">\n' + body + '\n</svg>\n'
def s(d, c=W, w=4, fill="none"):
    return f'  <path d="{d}" fill="{fill}" stroke="{c}" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"/>'
def f(d, c=W):
    return f'  <path d="{d}" fill="{c}"/>'
def circ(cx, cy, r, c=W, w=4, fill="none"):
    return f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}" stroke="{c}" stroke-width="{w}"/>'
def dot(cx, cy, r, c=W):
    return f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{c}"/>'
def rect(x, y, w, h, c, rx=0):
    return f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{c}"/>'

house = s("M8 24 L24 10 L40 24") + "\n" + s("M13 21 V40 H35 V21")
target = circ(24, 24, 14, W, 3) + "\n" + s("M24 4 V14 M24 34 V44 M4 24 H14 M34 24 H44", W, 3) + "\n" + dot(24, 24, 3)
icons = {
    "home": house + "\n" + s("M21 40 V31 H27 V40", W, 3),
    "home-all": house + "\n" + s("M18 34 L22 30 L18 26 M26 34 L30 30 L26 26", W, 3),
    "zero": target,
    "zero-all": circ(24, 24, 16, W, 3) + "\n" + circ(24, 24, 9, W, 3) + "\n" + s("M24 2 V12 M24 36 V46 M2 24 H12 M36 24 H46", W, 3),
    "position": s("M24 44 C14 32 10 26 10 19 A14 14 0 0 1 38 19 C38 26 34 32 24 44 Z", W, 3) + "\n" + circ(24, 19, 5, W, 3),
    "edit": s("M10 38 L12 30 L32 10 L38 16 L18 36 Z", W, 3) + "\n" + s("M28 14 L34 20", W, 3) + "\n" + s("M8 42 H40", W, 3),
    "play": f("M16 9 L39 24 L16 39 Z", G),
    "heat": "\n".join(s(f"M{x} 36 C{x-6} 28 {x+6} 22 {x} 12", O, 4) for x in (14, 24, 34)) + "\n" + s("M8 42 H40", O, 3),
    "dangerous": f("M17 5 H31 L43 17 V31 L31 43 H17 L5 31 V17 Z", R) + "\n" + s("M17 17 L31 31 M31 17 L17 31", W, 5),
    "spindle_clockwise": s("M36 14 A15 15 0 1 1 14 12", W, 4) + "\n" + f("M31 5 L40 13 L29 17 Z") + "\n" + dot(24, 24, 4),
    "spindle_counterclockwise": s("M12 14 A15 15 0 1 0 34 12", W, 4) + "\n" + f("M17 5 L8 13 L19 17 Z") + "\n" + dot(24, 24, 4),
    "laser_on": s("M16 6 H32 V20 L24 28 L16 20 Z", R, 3) + "\n" + s("M24 30 V42", R, 4) + "\n" + s("M16 38 L20 34 M32 38 L28 34", R, 3),
    "laser_off": s("M16 6 H32 V20 L24 28 L16 20 Z", GREY, 3) + "\n" + s("M24 30 V42", GREY, 4) + "\n" + s("M8 40 L40 8", GREY, 4),
}
for name, body in icons.items():
    with open(os.path.join(res, name + ".svg"), "w") as out:
        out.write(svg(body))

# The probing operations: a plate on the stock with the tool above it, 192 x 192.
def bit(x, y):
    return rect(x - 7, y - 40, 14, 26, "#adb5bd", 2) + "\n" + f(f"M{x-7} {y-14} H{x+7} V{y-6} L{x} {y} L{x-7} {y-6} Z", "#dee2e6")
def arrow(d, c=A):
    return s(d, c, 5)
stock = rect(30, 120, 132, 40, "#8d6e4a", 4)
plate_flat = rect(60, 108, 56, 12, "#ced4da", 2)
plate_corner = rect(30, 104, 60, 16, "#ced4da", 2) + "\n" + rect(30, 88, 12, 32, "#ced4da", 2)
def cylinder():
    return f'  <ellipse cx="96" cy="132" rx="64" ry="24" fill="#8d6e4a"/>' + "\n" + rect(32, 128, 128, 8, "#8d6e4a")
probes = {
    "probeZ": stock + "\n" + plate_flat + "\n" + bit(88, 78) + "\n" + arrow("M88 84 V100 M82 94 L88 100 L94 94"),
    "probeXYZ": stock + "\n" + plate_corner + "\n" + bit(70, 70) + "\n" + arrow("M70 76 V96 M64 90 L70 96 L76 90") + "\n" + arrow("M100 60 H84 M90 54 L84 60 L90 66"),
    "ProbeRotaryZ": cylinder() + "\n" + rect(76, 96, 40, 10, "#ced4da", 2) + "\n" + bit(96, 66) + "\n" + arrow("M96 72 V88 M90 82 L96 88 L102 82"),
    "ProbeRotaryXYZ": cylinder() + "\n" + rect(76, 96, 40, 10, "#ced4da", 2) + "\n" + bit(60, 60) + "\n" + arrow("M60 66 V86 M54 80 L60 86 L66 80") + "\n" + arrow("M130 56 H112 M118 50 L112 56 L118 62"),
}
for name, body in probes.items():
    with open(os.path.join(res, "src", name + ".svg"), "w") as out:
        out.write(svg(body, 192))
