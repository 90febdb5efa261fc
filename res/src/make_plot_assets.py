# Writes the pictures of the 3D view's panel (rotate, pan, zoom, settings_video_camera; SVG)
# and the rail end-cap mesh of its machine model (RailEnd.stl, binary) into res/.
#   python3 make_plot_assets.py <res folder>
import os, struct, sys
res = sys.argv[1]
W = "#f1f3f5"
def svg(body):
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">\n' + body + '\n</svg>\n'
def s(d, c=W, w=4, fill="none"):
    return f'  <path d="{d}" fill="{fill}" stroke="{c}" stroke-width="{w}" stroke-linecap="round" stroke-linejoin="round"/>'
def f(d, c=W):
    return f'  <path d="{d}" fill="{c}"/>'
icons = {
    # A turning arrow around a centre.
    "rotate": s("M38 24 A14 14 0 1 1 30 11.4") + "\n" + f("M27 4 L37 11 L27 17 Z"),
    # Four arrows out from the centre.
    "pan": s("M24 6 V42 M6 24 H42", W, 3) + "\n" + f("M24 3 L30 11 H18 Z") + "\n" + f("M24 45 L30 37 H18 Z")
           + "\n" + f("M3 24 L11 18 V30 Z") + "\n" + f("M45 24 L37 18 V30 Z"),
    # A magnifier with a plus.
    "zoom": f'  <circle cx="20" cy="20" r="13" fill="none" stroke="{W}" stroke-width="4"/>' + "\n"
            + s("M30 30 L43 43", W, 6) + "\n" + s("M14 20 H26 M20 14 V26", W, 3),
    # A camera: what the view shows.
    "settings_video_camera": s("M5 15 H31 V35 H5 Z", W, 4) + "\n" + s("M31 22 L43 15 V35 L31 28", W, 4),
}
for name, body in icons.items():
    with open(os.path.join(res, name + ".svg"), "w") as out:
        out.write(svg(body))

# End cap of a rail, in the rail's frame (rail along +Y from y = 0; round rails at x = -50,
# z = 50 and 125, lead screw at z = 90): a plate 60 wide, 55 deep (y -55 to 0), 150 high with
# chamfered top corners, holding the rails' ends.
profile = [(-80, 0), (-20, 0), (-20, 140), (-30, 150), (-70, 150), (-80, 140)]  # (x, z), counter-clockwise from +y
y0, y1 = -55.0, 0.0
tris = []
def tri(a, b, c):
    tris.append((a, b, c))
n = len(profile)
# Front (y0) and back (y1) faces as fans.
for i in range(1, n - 1):
    a, b, c = profile[0], profile[i], profile[i + 1]
    tri((a[0], y0, a[1]), (b[0], y0, b[1]), (c[0], y0, c[1]))
    tri((a[0], y1, a[1]), (c[0], y1, c[1]), (b[0], y1, b[1]))
# Sides.
for i in range(n):
    a, b = profile[i], profile[(i + 1) % n]
    tri((a[0], y0, a[1]), (a[0], y1, a[1]), (b[0], y1, b[1]))
    tri((a[0], y0, a[1]), (b[0], y1, b[1]), (b[0], y0, b[1]))
def normal(a, b, c):
    u = [b[k] - a[k] for k in range(3)]; v = [c[k] - a[k] for k in range(3)]
    nx, ny, nz = u[1]*v[2]-u[2]*v[1], u[2]*v[0]-u[0]*v[2], u[0]*v[1]-u[1]*v[0]
    l = (nx*nx + ny*ny + nz*nz) ** 0.5 or 1
    return (nx/l, ny/l, nz/l)
with open(os.path.join(res, "RailEnd.stl"), "wb") as out:
    out.write(b"QMX-X rail end cap".ljust(80, b" "))
    out.write(struct.pack("<I", len(tris)))
    for t in tris:
        out.write(struct.pack("<3f", *normal(*t)))
        for p in t:
            out.write(struct.pack("<3f", *p))
        out.write(b"\0\0")
