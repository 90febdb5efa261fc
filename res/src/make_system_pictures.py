# Writes the SVG sources of the warm-up page's and the network tab's pictures into this
# folder:  python3 make_system_pictures.py .
# render_svg.cpp turns them into the PNGs in the folder above (sizes in README).
import sys
out = sys.argv[1]
W = "#f1f3f5"; G = "#2f9e44"; R = "#e03131"; A = "#339af0"; Y = "#f59f00"; GREY = "#868e96"
def svg(size, body):
    return f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size} {size}" width="{size}" height="{size}">\n{body}\n</svg>\n'
pics = {}
# A spindle motor with a thermometer: the warm-up.
pics["spindle_warmup"] = svg(200, f'''
  <rect x="40" y="20" width="80" height="110" rx="10" fill="none" stroke="{W}" stroke-width="8"/>
  <path d="M48 45 H112 M48 65 H112 M48 85 H112 M48 105 H112" stroke="{GREY}" stroke-width="5"/>
  <path d="M60 130 H100 L92 150 H68 Z" fill="{W}"/>
  <path d="M80 150 V185" stroke="{W}" stroke-width="8" stroke-linecap="round"/>
  <path d="M74 185 H86" stroke="{W}" stroke-width="4"/>
  <rect x="148" y="30" width="22" height="110" rx="11" fill="none" stroke="{W}" stroke-width="6"/>
  <circle cx="159" cy="158" r="20" fill="{R}" stroke="{W}" stroke-width="6"/>
  <rect x="154" y="70" width="10" height="80" fill="{R}"/>
  <path d="M132 55 H144 M132 80 H144 M132 105 H144" stroke="{W}" stroke-width="4"/>''')
# A stopwatch with a play mark: start the timed stages.
pics["timer_play"] = svg(48, f'''
  <circle cx="24" cy="27" r="17" fill="none" stroke="{W}" stroke-width="4"/>
  <path d="M19 4 H29 M24 4 V10" stroke="{W}" stroke-width="4" stroke-linecap="round"/>
  <path d="M19 19 L32 27 L19 35 Z" fill="{G}"/>''')
# A stop sign with a bar: abort.
pics["abort"] = svg(48, f'''
  <path d="M17 5 H31 L43 17 V31 L31 43 H17 L5 31 V17 Z" fill="none" stroke="{W}" stroke-width="4" stroke-linejoin="round"/>
  <path d="M16 24 H32" stroke="{W}" stroke-width="6" stroke-linecap="round"/>''')
for name, text in pics.items():
    with open(f"{out}/{name}.svg", "w") as f:
        f.write(text)
