# Writes the pictures of the home page's tool panel, tool table and logo strip: the SVG
# pictures into res/, the sources of the PNG ones into res/src/ (render_tool_pictures.cpp
# turns those into the PNG files of res/).
#   python3 make_tool_icons.py <res folder>
import os, sys
res = sys.argv[1]
W = "#f1f3f5"; GREY = "#868e96"; R = "#e03131"; A = "#339af0"; G = "#2f9e44"; STEEL = "#adb5bd"; DARK = "#495057"

def svg(body, w=192, h=192):
    return f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {w} {h}" width="{w}" height="{h}">\n' + body + '\n</svg>\n'
def s(d, c=W, w=4, fill="none"):
    return f'  <path d="{d}" fill="{fill}" stroke="{c}" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"/>'
def f(d, c=W):
    return f'  <path d="{d}" fill="{c}"/>'
def rect(x, y, w, h, c, rx=0):
    return f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{c}"/>'

# Spindle body over a tool-setter button; `tool` adds a cutter in the collet.
def spindle(tool):
    body = rect(62, 8, 68, 70, DARK, 6) + "\n" + rect(74, 78, 44, 16, STEEL, 3) + "\n" + f("M80 94 H112 L104 108 H88 Z", GREY)
    if tool:
        body += "\n" + rect(90, 108, 12, 44, STEEL, 2) + "\n" + f("M90 152 H102 L96 164 Z", "#dee2e6")
    setter = rect(72, 172, 48, 12, G, 3) + "\n" + rect(60, 184, 72, 6, GREY, 2)
    return body + "\n" + setter

def dimension(top, bottom):
    return (s(f"M40 {top} H66", A, 2) + "\n" + s(f"M40 {bottom} H66", A, 2) + "\n" + s(f"M48 {top+4} V{bottom-4}", A, 4)
            + "\n" + f(f"M48 {top} L42 {top+10} H54 Z", A) + "\n" + f(f"M48 {bottom} L42 {bottom-10} H54 Z", A))

pictures = {
    "spindle_length": spindle(False) + "\n" + dimension(4, 108),
    "tool_length": spindle(True) + "\n" + dimension(108, 164),
    "toolset_disabled": rect(56, 120, 80, 22, GREY, 4) + "\n" + rect(36, 142, 120, 12, DARK, 3)
        + "\n" + s("M40 40 L152 152", R, 12) + "\n" + f'  <circle cx="96" cy="96" r="72" fill="none" stroke="{R}" stroke-width="12"/>',
    # A tool going into, or out of, a magazine pocket.
    "tool_unload": rect(30, 150, 132, 20, GREY, 4) + "\n" + rect(78, 136, 36, 14, DARK, 3)
        + "\n" + rect(86, 40, 20, 70, STEEL, 3) + "\n" + s("M96 120 V140", A, 6) + "\n" + f("M84 128 L96 146 L108 128 Z", A),
    "tool_load": rect(30, 150, 132, 20, GREY, 4) + "\n" + rect(78, 136, 36, 14, DARK, 3)
        + "\n" + rect(86, 40, 20, 70, STEEL, 3) + "\n" + s("M96 138 V120", G, 6) + "\n" + f("M84 126 L96 108 L108 126 Z", G),
}
for name, body in pictures.items():
    with open(os.path.join(res, name + ".svg"), "w") as out:
        out.write(svg(body))

# Sources of the PNG pictures.
sources = {
    "manual_tool_change": svg(rect(70, 10, 52, 58, DARK, 6) + "\n" + rect(80, 68, 32, 14, STEEL, 3)
        + "\n" + rect(89, 92, 14, 40, STEEL, 2) + "\n" + f("M89 132 H103 L96 144 Z", "#dee2e6")
        # a hand holding the tool
        + "\n" + s("M40 150 C60 120 80 118 92 120 H120 C130 120 130 132 120 132 H100", W, 6)
        + "\n" + s("M40 150 C60 176 110 176 150 150", W, 6)),
    "default_endmill": svg(rect(80, 8, 32, 96, STEEL, 4) + "\n" + f("M80 104 H112 V164 L96 184 L80 164 Z", "#dee2e6")
        + "\n" + s("M80 120 L112 136 M80 144 L112 160", GREY, 4)),
    "delete": svg(rect(44, 40, 104, 14, R, 4) + "\n" + rect(80, 24, 32, 16, R, 4) + "\n" + f("M56 62 H136 L128 176 H64 Z", R)
        + "\n" + s("M80 82 V156 M96 82 V156 M112 82 V156", W, 6)),
    "KORVL": svg(f("M10 10 L40 10 L40 50 L70 10 L100 10 L60 60 L100 110 L70 110 L40 70 L40 110 L10 110 Z", A)
        + "\n" + f'  <text x="120" y="92" font-family="Roboto, sans-serif" font-weight="bold" font-size="84" fill="{W}">KORVEL</text>',
        480, 120),
}
for name, body in sources.items():
    with open(os.path.join(res, "src", name + ".svg"), "w") as out:
        out.write(body)
