"""Screenshots read back through the geometry of what should be on them: a PPM of the X root
sampled down to the emulated screen's own pixels, the caption boxes of a slide, the sticky note
and the text on it."""
from expect import check, log

CAPTION = "PRESS ESCAPE TO LEAVE A MESSAGE"
NOTE_COLUMNS, NOTE_LINES = 24, 17


class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]


def parse_ppm(blob):
    """A binary PPM (P6, maxval 255), header comments allowed."""
    tokens, pos = [], 0
    while len(tokens) < 4:
        while blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":
            pos = blob.index(b"\n", pos) + 1
            continue
        start = pos
        while not blob[pos:pos + 1].isspace():
            pos += 1
        tokens.append(blob[start:pos])
    check(tokens[0] == b"P6" and tokens[3] == b"255", "screenshot is not an 8-bit P6 PPM")
    width, height = int(tokens[1]), int(tokens[2])
    data = blob[pos + 1:pos + 1 + width * height * 3]
    check(len(data) == width * height * 3, "screenshot PPM is cut short")
    return Image(width, height, data)


class Frame:
    """The emulated screen as the window shows it: one RGB value per screen pixel, read at the
    centre of the area each one is scaled to (the window scales by nearest neighbour)."""

    def __init__(self, image, left, top, content_w, content_h, mode_w, mode_h):
        self.image = image
        self.width, self.height = mode_w, mode_h
        self.left, self.top, self.content_w, self.content_h = left, top, content_w, content_h
        xs = [left + int((x + 0.5) * content_w / mode_w) for x in range(mode_w)]
        self.rows = []
        for y in range(mode_h):
            sy = top + int((y + 0.5) * content_h / mode_h)
            base = sy * image.width
            row = []
            for sx in xs:
                i = (base + sx) * 3
                row.append((image.data[i], image.data[i + 1], image.data[i + 2]))
            self.rows.append(row)

    def at(self, x, y):
        return self.rows[y][x]


def content_rect(win_w, win_h):
    """Where a letter-boxed 4:3 picture lies in a window of this size."""
    if win_w * 3 > win_h * 4:
        content_w, content_h = win_h * 4 // 3, win_h
    else:
        content_w, content_h = win_w, win_w * 3 // 4
    return (win_w - content_w) // 2, (win_h - content_h) // 2, content_w, content_h


def slide_signature(frame):
    """A few pixels spread over the screen: the same while one slide is at rest."""
    return tuple(frame.at(x * frame.width // 9, y * frame.height // 7)
                 for y in range(1, 7) for x in range(1, 9))


def find_caption(frame, textht, owner_text=None):
    """The caption box of a slide: 31 characters, so 281 pixels wide, textht * 2 + 1 tall, one
    colour but for the text in its middle; with an owner message a second box of the same colour
    and left edge right under it. (x, y) of the caption box, or None."""
    width = len(CAPTION) * 8 + 33
    height = textht * 2
    plain_rows = textht // 2  # rows above the text that are box colour only
    for y in range(0, frame.height - height):
        row = frame.rows[y]
        x = 0
        while x + width <= frame.width:
            colour = row[x]
            run_end = x
            while run_end < frame.width and row[run_end] == colour:
                run_end += 1
            # The box's edge is where its colour run starts or ends; when the box colour runs
            # on at both sides (a box on a background of its own colour), the text tells
            # where it is: its first stroke is 16 pixels into the box.
            if run_end - x >= width:
                candidates = {x, run_end - width}
                text_row = frame.rows[y + textht][x:run_end] if y + textht < frame.height else []
                for i, c in enumerate(text_row):
                    if c != colour:
                        candidates.update(bx for bx in range(x + i - 19, x + i - 15)
                                          if x <= bx <= run_end - width)
                        break
                for bx in sorted(candidates):
                    if caption_at(frame, bx, y, width, height, plain_rows, colour, owner_text,
                                  textht):
                        return bx, y
            x = max(run_end, x + 1)
    return None


def caption_at(frame, x, y, width, height, plain_rows, colour, owner_text, textht):
    # Rows are compared as slices: every row of every screenshot is looked at this way.
    def plain(yy, left, right):
        return frame.rows[yy][left:right].count(colour) == right - left
    if not all(plain(y + dy, x, x + width) for dy in range(plain_rows)):
        return False
    # The bottom edge of the box is box colour too.
    if not plain(y + height, x, x + width):
        return False
    # Text in the middle: ink of one colour between the 16-pixel margins, as much as the 31
    # characters of the caption hold in this font, and none in the margins.
    mid_rows = range(y + textht // 2 + 1, y + height - textht // 2)
    if not all(plain(yy, x, x + 14) and plain(yy, x + width - 14, x + width) for yy in mid_rows):
        return False
    text = [frame.rows[yy][x + 16:x + width - 17] for yy in mid_rows]
    ink = sum(len(part) - part.count(colour) for part in text)
    if not 25 * textht <= ink <= 90 * textht:
        return False
    if len({c for part in text for c in part if c != colour}) != 1:
        return False
    if owner_text is not None:
        owner_w = len(owner_text) * 8 + 33
        oy = y + height
        if oy + height >= frame.height:
            return False
        for dy in list(range(1, plain_rows)) + [height]:
            if any(frame.at(x + dx, oy + dy) != colour for dx in range(0, owner_w, 2)):
                return False
        # The owner text fills the box but for its margins.
        mid_rows = range(oy + textht // 2 + 1, oy + height - textht // 2)
        margins = list(range(x, x + 14)) + list(range(x + owner_w - 14, x + owner_w))
        if any(frame.at(xx, yy) != colour for yy in mid_rows for xx in margins):
            return False
        if owner_text.strip():
            last = range(x + owner_w - 24, x + owner_w - 16)
            if not any(frame.at(xx, yy) != colour for yy in mid_rows for xx in last):
                return False
    return True


def check_composition(frame, cx, cy, textht, owner_text):
    """The slide as the board composes it in 640 x 480: a whole 320 x 200 picture at a random
    place, the caption at x 0-80 and at a height chosen by where the picture lies."""
    counts = {}
    for row in frame.rows[::4]:
        for c in row[::4]:
            counts[c] = counts.get(c, 0) + 1
    background = max(counts, key=counts.get)  # colour 0: the dissolved screen around the picture
    box = frame.at(cx, cy)
    if box == background:
        return  # the boxes' own edges cannot be told from the screen around them
    boxes_bottom = cy + 2 * textht * (2 if owner_text is not None else 1)
    xs, ys = [], []
    for y in range(frame.height):
        row = frame.rows[y]
        for x in range(frame.width):
            if row[x] != background and not (cx <= x <= cx + 280 and cy <= y <= boxes_bottom):
                xs.append(x)
                ys.append(y)
    check(xs, "no picture on the slide")
    px, py, w, h = min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
    if (w, h) != (320, 200):
        return  # the picture's own edge has colour 0 somewhere: its place is not certain
    log("picture at", (px, py))
    check(px <= 320 and py <= 280, "picture at %s is not wholly on the screen" % ((px, py),))
    check(0 <= cx <= 80, "caption x %d outside 0-80" % cx)
    maxy = frame.height - 1
    if py > maxy * 3 // 4:
        lo, hi = 0, maxy * 3 // 4
    elif py > maxy // 2:
        lo, hi = 0, maxy // 2
    elif py > maxy // 4:
        lo, hi = 0, maxy // 4
    else:
        lo, hi = maxy * 3 // 4 - 64, maxy // 4 + maxy * 3 // 4 - 64
    check(lo <= cy <= hi, "caption y %d for a picture at y %d: not in %d-%d" % (cy, py, lo, hi))


class Note:
    """The sticky note on a frame: its corner, its colour and the ink colour."""

    def __init__(self, frame):
        self.frame = frame
        self.x = (frame.width - 1 - 200) // 2
        self.y = (frame.height - 1 - 200) // 2
        self.paper = frame.at(self.x + 100, self.y + 100)
        counts = {}
        for yy in range(self.y + 3, self.y + 21):
            for xx in range(self.x + 5, self.x + 150):
                c = frame.at(xx, yy)
                if c != self.paper:
                    counts[c] = counts.get(c, 0) + 1
        self.ink = max(counts, key=counts.get) if counts else None

    def uniform_fraction(self):
        f, same = self.frame, 0
        for yy in range(self.y, self.y + 200, 2):
            for xx in range(self.x, self.x + 200, 2):
                same += f.at(xx, yy) == self.paper
        return same / 10000.0

    def outside_fraction(self):
        """How much of a one-pixel ring just outside the note has the note's colour."""
        f, ring = self.frame, []
        if self.x > 0:
            ring += [(self.x - 1, yy) for yy in range(self.y, self.y + 200)]
        if self.x + 200 < f.width:
            ring += [(self.x + 200, yy) for yy in range(self.y, self.y + 200)]
        if self.y > 0:
            ring += [(xx, self.y - 1) for xx in range(self.x, self.x + 200)]
        if self.y + 200 < f.height:
            ring += [(xx, self.y + 200) for xx in range(self.x, self.x + 200)]
        if not ring:
            return 0.0
        return sum(1 for p in ring if f.at(*p) == self.paper) / len(ring)

    def extent(self):
        """The paper's edges as found on the screen: (left, right, top, bottom), inclusive.
        Row y + 150 and column x + 2 hold no text, so only the edges stop the scan."""
        f, row, col = self.frame, self.y + 150, self.x + 2
        left = right = self.x + 100
        while left > 0 and f.at(left - 1, row) == self.paper:
            left -= 1
        while right + 1 < f.width and f.at(right + 1, row) == self.paper:
            right += 1
        top = bottom = row
        while top > 0 and f.at(col, top - 1) == self.paper:
            top -= 1
        while bottom + 1 < f.height and f.at(col, bottom + 1) == self.paper:
            bottom += 1
        return left, right, top, bottom

    def looks_right(self):
        r, g, b = self.paper
        return (self.ink is not None and r + g > 2 * b + 60 and
                self.uniform_fraction() > 0.85 and self.outside_fraction() < 0.5)

    def cell_ink(self, column, line):
        """Ink pixels in the character cell at this column (0-23) and line (0-16)."""
        xt, yt = self.x + 5 + 8 * column, self.y + 30 + 10 * line
        return sum(1 for yy in range(yt - 7, yt + 1) for xx in range(xt, xt + 8)
                   if self.frame.at(xx, yy) == self.ink)




def pixel_aspect(frame, where):
    """Height over width of one screen pixel as the window shows it, from the caption box and
    the empty owner box under it (281 x 33 pixels in all) measured on the raw screenshot. None
    when the boxes' edges cannot be told from the picture around them."""
    cx, cy = where
    image = frame.image
    colour = frame.at(cx + 2, cy + 2)
    # A point well inside the caption box's top rows, on the screenshot.
    px = frame.left + int((cx + 2.5) * frame.content_w / frame.width)
    py = frame.top + int((cy + 2.5) * frame.content_h / frame.height)
    if image.rgb(px, py) != colour:
        return None
    left = right = px
    while left > 0 and image.rgb(left - 1, py) == colour:
        left -= 1
    while right + 1 < image.width and image.rgb(right + 1, py) == colour:
        right += 1
    width = right - left + 1
    expected_w = 281 * frame.content_w / frame.width
    if abs(width - expected_w) > 0.03 * expected_w:
        return None

    top = bottom = py
    while top > 0 and image.rgb(px, top - 1) == colour:
        top -= 1
    while bottom + 1 < image.height and image.rgb(px, bottom + 1) == colour:
        bottom += 1

    def left_edge(y):
        x = px
        while x > 0 and image.rgb(x - 1, y) == colour:
            x -= 1
        return x

    # The picture above or below the boxes may hold their colour (the caption's colours are
    # taken from the picture's palette): then the rows found go on past the boxes, and those
    # rows do not begin where the boxes do.
    if any(abs(left_edge(y) - left) > 1 for y in range(top, bottom + 1)):
        return None
    return ((bottom - top + 1) / 33.0) / (width / 281.0)


def note_layout(text):
    """The lines of a note as the editor lays out typed text: 24 columns, and the word that
    reaches the last column carried to the next line whole (unless it fills the line)."""
    lines, word = [""], 0
    for ch in text:
        if ch == "\n":
            lines.append("")
            word = 0
            continue
        lines[-1] += ch
        word = 0 if ch == " " else word + 1
        if len(lines[-1]) == NOTE_COLUMNS:
            if word >= NOTE_COLUMNS:
                word = 0
            carried = lines[-1][NOTE_COLUMNS - word:] if word else ""
            lines[-1] = lines[-1][:NOTE_COLUMNS - word]
            lines.append(carried)
    return lines


def note_text_problems(note, text):
    """How the note on the screen differs from this text typed on it: for every line, the
    columns with ink that should have none or none that should; [] when it shows the text.
    The cursor's cells (its box reaches into the next) are left out: it blinks off while a key
    is handled; so is the last cell, crossed by the line of the note's turned-up corner."""
    lines = note_layout(text)
    cursor_line, cursor_column = len(lines) - 1, len(lines[-1])
    problems = []
    for line in range(NOTE_LINES):
        want = lines[line] if line < len(lines) else ""
        skip = {cursor_column, cursor_column + 1} if line == cursor_line else set()
        if line == NOTE_LINES - 1:
            skip.add(NOTE_COLUMNS - 1)
        columns = [c for c in range(NOTE_COLUMNS) if c not in skip]
        inked = [c for c in columns if note.cell_ink(c, line)]
        expected = [c for c in columns if c < len(want) and want[c] != " "]
        if inked != expected:
            problems.append("line %d should hold %r (ink in columns %s), has ink in %s"
                            % (line + 1, want, expected, inked))
    return problems
