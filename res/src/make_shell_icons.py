# Writes the pictures of the main window, its navigation bars and its status bar into
# res/ (SVG), and the sources of the three PNG pictures (usb_connected, usb_disconnected,
# restart) into res/src/; those are rendered at 96 x 96 px (QSvgRenderer) into res/.
#   python3 make_shell_icons.py <res folder>
import os, sys
res = sys.argv[1]
W = "#f1f3f5"; G = "#2f9e44"; GREY = "#868e96"; R = "#e03131"; A = "#339af0"; Y = "#f59f00"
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
def slash(c=R):
    return s("M8 40 L40 8", c, 4)

icons = {}
icons["home_page"] = s("M6 24 L24 8 L42 24") + "\n" + s("M12 20 V40 H36 V20") + "\n" + s("M21 40 V30 H27 V40", W, 3)
icons["run"] = f("M16 9 L39 24 L16 39 Z")
icons["filemanager"] = s("M6 13 H19 L23 17 H42 V38 H6 Z")
icons["io"] = s("M6 16 H32") + "\n" + s("M26 10 L32 16 L26 22") + "\n" + s("M42 32 H16") + "\n" + s("M22 26 L16 32 L22 38")
icons["menu"] = s("M8 13 H40") + "\n" + s("M8 24 H40") + "\n" + s("M8 35 H40")
icons["abort"] = s("M17 5 H31 L43 17 V31 L31 43 H17 L5 31 V17 Z", W, 4) + "\n" + s("M16 24 H32", W, 6)
icons["toggle_on"] = f'  <rect x="3" y="13" width="42" height="22" rx="11" fill="{G}"/>\n' + dot(34, 24, 8)
icons["toggle_off"] = f'  <rect x="3" y="13" width="42" height="22" rx="11" fill="{GREY}"/>\n' + dot(14, 24, 8)
icons["remote"] = circ(24, 24, 17) + "\n" + s("M7 24 H41", W, 3) + "\n" + s("M24 7 C14 16 14 32 24 41 C34 32 34 16 24 7", W, 3)
icons["diagnostics"] = s("M4 26 H13 L18 12 L24 38 L30 18 L34 26 H44")
gear = "".join(s(f"M{24+12*c:.1f} {24+12*d:.1f} L{24+18*c:.1f} {24+18*d:.1f}", W, 6) + "\n"
               for c, d in [(1,0),(0.7071,0.7071),(0,1),(-0.7071,0.7071),(-1,0),(-0.7071,-0.7071),(0,-1),(0.7071,-0.7071)])
icons["settings"] = gear + circ(24, 24, 11) + "\n" + circ(24, 24, 4, W, 3)
icons["update_check"] = s("M38 24 A14 14 0 1 1 31 11.9") + "\n" + s("M30 5 L32 12 L25 14")
def fan(c):
    return circ(24, 24, 18, c, 3) + "\n" + dot(24, 24, 4, c) + "\n" + f("M24 20 C20 12 26 8 30 10 Z", c) + "\n" + f("M27.5 26 C36 26 37 33 33 35 Z", c) + "\n" + f("M20.5 26 C16 33 10 30 11 26 Z", c)
icons["SpindleOn"] = fan(G)
icons["SpindleOff"] = fan(GREY)
def laser(c, beam):
    return s("M16 6 H32 V20 L24 28 L16 20 Z", c, 3) + "\n" + s("M24 30 V42", beam, 4) + "\n" + s("M16 38 L20 34 M32 38 L28 34", beam, 3)
icons["LaserOn"] = laser(R, R)
icons["LaserOff"] = laser(GREY, GREY)
def probe(c):
    return s("M24 6 V30", c, 5) + "\n" + dot(24, 35, 6, c) + "\n" + s("M8 44 H40", c, 3)
icons["ProbeOn"] = probe(G)
icons["ProbeOff"] = probe(GREY)
def toolset(c):
    return s("M14 20 H34 V42 H14 Z", c, 3) + "\n" + s("M19 20 V12 H29 V20", c, 3) + "\n" + s("M24 4 V10", c, 3)
icons["ToolsetOn"] = toolset(G)
icons["ToolsetOff"] = toolset(GREY)
def bit(c):
    return s("M24 4 V20", c, 6) + "\n" + s("M20 20 H28 V34 L24 42 L20 34 Z", c, 3)
icons["ToolchangeDisabled"] = bit(GREY) + "\n" + slash(GREY)
icons["ToolchangeManual"] = bit(W) + "\n" + s("M34 14 L42 14 M38 10 L38 18", A, 3)
icons["ToolchangeATC"] = circ(24, 24, 17, W, 3) + "\n" + dot(24, 11, 4, A) + "\n" + dot(37, 24, 4, A) + "\n" + dot(24, 37, 4, A) + "\n" + dot(11, 24, 4, A)
def pad(c):
    return s("M12 14 H36 C43 14 46 34 40 36 C36 37 33 30 30 30 H18 C15 30 12 37 8 36 C2 34 5 14 12 14 Z", c, 3) + "\n" + s("M14 20 V26 M11 23 H17", c, 3) + "\n" + dot(32, 21, 2.5, c) + "\n" + dot(36, 25, 2.5, c)
icons["gamepad_connected"] = pad(W)
icons["gamepad_disconnected"] = pad(GREY)
icons["pendant_connected"] = circ(24, 24, 16, W, 3) + "\n" + circ(24, 24, 6, W, 3) + "\n" + "".join(dot(24+12*c, 24+12*d, 1.8) + "\n" for c, d in [(1,0),(0,1),(-1,0),(0,-1),(0.7071,0.7071),(-0.7071,0.7071),(0.7071,-0.7071),(-0.7071,-0.7071)])
def wifi(c):
    return s("M6 18 C16 9 32 9 42 18", c) + "\n" + s("M12 25 C19 19 29 19 36 25", c) + "\n" + s("M18 32 C21 29 27 29 30 32", c) + "\n" + dot(24, 38, 3, c)
icons["wifi_on"] = wifi(W)
icons["wifi_off"] = wifi(GREY) + "\n" + slash(GREY)
icons["ethernet"] = s("M10 12 H38 V32 H30 V38 H18 V32 H10 Z", W, 3) + "\n" + s("M16 12 V18 M21 12 V18 M27 12 V18 M32 12 V18", W, 2)
def power(c):
    return s("M16 13 A15 15 0 1 0 32 13", c) + "\n" + s("M24 6 V24", c)
icons["power"] = power(W)
icons["shutdown"] = power(W)
icons["reboot"] = s("M38 24 A14 14 0 1 1 31 11.9") + "\n" + s("M30 5 L32 12 L25 14") + "\n" + s("M24 16 V26", W, 4)
icons["restart"] = s("M38 24 A14 14 0 1 1 31 11.9") + "\n" + s("M30 5 L32 12 L25 14")
def usb(c):
    return s("M24 6 V40", c) + "\n" + dot(24, 41, 4, c) + "\n" + s("M24 30 L14 22 V16 M24 24 L34 17 V12", c, 3) + "\n" + dot(14, 14, 3, c) + "\n" + f("M31 8 H37 V13 H31 Z", c) + "\n" + f("M20 9 L24 3 L28 9 Z", c)
icons["usb_connected"] = usb(G)
icons["usb_disconnected"] = usb(GREY) + "\n" + slash(R)
pngs = {"usb_connected", "usb_disconnected", "restart"}
os.makedirs(os.path.join(res, "src"), exist_ok=True)
for name, body in icons.items():
    path = os.path.join(res, "src", name + ".svg") if name in pngs else os.path.join(res, name + ".svg")
    with open(path, "w") as fh:
        fh.write(svg(body))
