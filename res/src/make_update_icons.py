# Writes the pictures of the version badge (sync_blue, green_check, sync_problem,
# update_available_icon) and of the software update page (cloud_download, usb_key) into
# the folder above (SVG).
#   python3 make_update_icons.py ..
import os, sys
res = sys.argv[1]
W = "#f1f3f5"; G = "#2f9e44"; R = "#e03131"; A = "#339af0"; Y = "#f59f00"
def svg(body):
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">\n' + body + '\n</svg>\n'
def s(d, c=W, w=4, fill="none"):
    return f'  <path d="{d}" fill="{fill}" stroke="{c}" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"/>'
def f(d, c=W):
    return f'  <path d="{d}" fill="{c}"/>'
def circ(cx, cy, r, c=W, w=4, fill="none"):
    return f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}" stroke="{c}" stroke-width="{w}"/>'
def dot(cx, cy, r, c=W):
    return f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{c}"/>'

# Two arrows chasing each other round a circle: a check under way.
def sync(c):
    return (s("M38 20 A15 15 0 0 0 11 15", c) + "\n" + s("M10 7 V15 H18", c) + "\n" +
            s("M10 28 A15 15 0 0 0 37 33", c) + "\n" + s("M38 41 V33 H30", c))
icons = {}
icons["sync_blue"] = sync(A)
icons["green_check"] = circ(24, 24, 19, G, 4) + "\n" + s("M14 25 L21 32 L34 17", G, 5)
icons["sync_problem"] = (s("M38 20 A15 15 0 0 0 11 15", R) + "\n" + s("M10 7 V15 H18", R) + "\n" +
                         s("M10 28 A15 15 0 0 0 24 39", R) + "\n" + s("M36 26 V35", Y, 5) + "\n" + dot(36, 42, 2.8, Y))
icons["update_available_icon"] = (circ(24, 24, 19, Y, 4) + "\n" + s("M24 13 V32", Y, 5) + "\n" +
                                  s("M16 25 L24 33 L32 25", Y, 5))
icons["cloud_download"] = (s("M14 34 H11 C5 34 3 28 6 24 C8 21 11 20 13 21 C14 13 22 9 29 12 C33 14 35 17 35 20 "
                             "C41 19 45 24 43 29 C42 32 39 34 36 34 H34", W, 3) + "\n" +
                           s("M24 22 V41", W, 4) + "\n" + s("M18 35 L24 41 L30 35", W, 4))
icons["usb_key"] = (s("M16 20 H32 V42 H16 Z", W, 3) + "\n" + s("M19 20 V6 H29 V20", W, 3) + "\n" +
                    f("M21.5 10 H24 V14 H21.5 Z") + "\n" + f("M25.5 10 H28 V14 H25.5 Z") + "\n" +
                    s("M24 27 V35", A, 3) + "\n" + s("M20 31 L24 35 L28 31", A, 3))
for name, body in icons.items():
    with open(os.path.join(res, name + ".svg"), "w") as out:
        out.write(svg(body))
