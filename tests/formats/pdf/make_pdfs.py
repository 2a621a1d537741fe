"""Makes the PDF fixtures of the PDF tests in a folder, at test time.

Fonts made here with fontTools from DejaVu Sans, which has Georgian glyphs: each draws the
Georgian letters at the codes of a legacy form and is named like a legacy font. Then PDFs set
in them: one exported by LibreOffice (subset TrueType fonts with ToUnicode CMaps that map to the
old codes' characters), and some written here by hand, as older PDF writers made them, with no
ToUnicode: a TrueType font with WinAnsiEncoding, one with /Differences, a composite (Type 0,
Identity-H) font, and more shapes made of these by qpdf (encrypted, object streams).

Needs fontTools (python3-fonttools), soffice and qpdf.
"""
import os
import subprocess
import sys

from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "documents"))
from texts import ALPHABET, LATIN, GEO_TIMES, SENTENCES, dinamic, normal  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
ENGLISH = "This English sentence stays as it is."
UNICODE = "ეს სტრიქონი უკვე უნიკოდშია."  # set in DejaVu Sans: Unicode already

# Each font made: its family (and PostScript) name, and where it draws each letter.
NORMAL_AT = {ALPHABET[i]: ord(LATIN[i]) for i in range(33)}
DINAMIC_AT = {ALPHABET[i]: GEO_TIMES[i] for i in range(33)}
FONTS = [
    ("AcadNusx Proba", "AcadNusxProba", NORMAL_AT),  # known by name: Normal
    ("Geo_Proba", "Geo_Proba", DINAMIC_AT),          # known by name: Dinamic
    ("Kartuli Dzveli", "KartuliDzveli", NORMAL_AT),  # no known name: told by its text
]


def make_font(family, postscript, draws_at, path):
    """DejaVu Sans renamed, its Georgian glyphs drawn at the legacy codes instead of their own,
    without the glyph substitutions that could join two letters into one glyph."""
    font = TTFont(DEJAVU)
    for table in ("GSUB", "morx", "mort"):
        if table in font:
            del font[table]
    best = font.getBestCmap()
    georgian = {ord(c): best[ord(c)] for c in ALPHABET}
    for subtable in font["cmap"].tables:
        if not subtable.isUnicode():
            continue
        mapping = subtable.cmap
        for letter in ALPHABET:
            mapping.pop(ord(letter), None)
        for letter, code in draws_at.items():
            mapping[code] = georgian[ord(letter)]
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 4, 16):
            names.setName(family, record.nameID, record.platformID, record.platEncID,
                          record.langID)
        elif record.nameID == 6:
            names.setName(postscript, 6, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 3:
            names.setName(postscript + "-test", 3, record.platformID, record.platEncID,
                          record.langID)
    font.save(path)


def make_fonts(folder):
    """The fonts in folder/fonts, and a fontconfig file that adds them to the system's."""
    fonts = os.path.join(folder, "fonts")
    os.makedirs(fonts, exist_ok=True)
    for family, postscript, draws_at in FONTS:
        make_font(family, postscript, draws_at, os.path.join(fonts, postscript + ".ttf"))
    config = os.path.join(folder, "fonts.conf")
    with open(config, "w") as f:
        f.write(f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include>
<dir>{fonts}</dir><cachedir>{folder}/fontcache</cachedir></fontconfig>
""")
    return config


# The text of the LibreOffice document: (font, text as typed in the font, Unicode it shows).
def letter_lines():
    lines = []
    for i, sentence in enumerate(SENTENCES[:6]):
        lines.append(("AcadNusx Proba", normal(sentence), sentence))
    for sentence in SENTENCES[6:10]:
        lines.append(("Geo_Proba", dinamic(sentence), sentence))
    # Enough text for the detector to tell the unnamed font's form.
    for sentence in SENTENCES[:13]:
        lines.append(("Kartuli Dzveli", normal(sentence), sentence))
    lines.append(("DejaVu Sans", ENGLISH, ENGLISH))
    lines.append(("DejaVu Sans", UNICODE, UNICODE))
    return lines


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def libreoffice_pdfs(folder, config, documents):
    """Documents of lines, each line in its font, exported to PDF by LibreOffice at once:
    documents maps a name to (lines, pages); returns each name's PDF."""
    made = {}
    for name, (lines, pages) in documents.items():
        made[name] = write_fodt(folder, name, lines, pages)
    env = dict(os.environ, FONTCONFIG_FILE=config, SAL_USE_VCLPLUGIN="svp")
    profile = "file://" + os.path.join(folder, "profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                    "pdf", "--outdir", folder, *made.values()], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {name: os.path.join(folder, name + ".pdf") for name in documents}


def write_fodt(folder, name, lines, pages):
    """A flat OpenDocument text of the lines, each in its font, pages times over."""
    paragraphs = []
    for page in range(pages):
        for font, typed, _ in lines:
            paragraphs.append(f'<text:p text:style-name="{style_of(font)}">{escape(typed)}'
                              '</text:p>')
        if page + 1 < pages:
            paragraphs.append('<text:p text:style-name="Break"/>')
    faces = "".join(f'<style:font-face style:name="{f}" svg:font-family="\'{f}\'"/>'
                    for f in sorted({font for font, _, _ in lines}))
    styles = "".join(
        f'<style:style style:name="{style_of(f)}" style:family="paragraph">'
        f'<style:text-properties style:font-name="{f}" fo:font-size="12pt"/></style:style>'
        for f in sorted({font for font, _, _ in lines}))
    fodt = os.path.join(folder, name + ".fodt")
    with open(fodt, "w", encoding="utf-8") as f:
        f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>{faces}</office:font-face-decls>
<office:automatic-styles>{styles}
<style:style style:name="Break" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style>
</office:automatic-styles>
<office:body><office:text>{"".join(paragraphs)}</office:text></office:body></office:document>
""")
    return fodt


def style_of(font):
    return "P_" + font.replace(" ", "_")


def pdf_string(data):
    """A PDF literal string of the bytes."""
    out = b"("
    for b in data:
        out += b"\\" + bytes([b]) if b in b"()\\" else bytes([b])
    return out + b")"


def write_pdf(path, objects):
    """A PDF of the objects (bytes, numbered from 1; the first is the catalog), with its
    cross-reference table."""
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)
    return path


def stream(data, extra=b""):
    return b"<< /Length %d%s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def hand_pdf(path, font_objects, runs, signed=False):
    """One page showing runs (font resource name, bytes of the string) a line each; the fonts
    are objects 5 on, given as a list of object bodies whose first is each font's dict. Signed,
    it has a signature field with a value (its bytes no real signature)."""
    content = b"BT\n/Latin 12 Tf 72 760 Td (Made by hand.) Tj\n"
    for name, data in runs:
        content += b"0 -24 Td /%s 14 Tf %s Tj\n" % (name.encode(), pdf_string(data))
    content += b"ET\n"
    fonts = b" ".join(b"/%s %d 0 R" % (name.encode(), number) for name, number in
                      font_objects["names"])
    field = 5 + len(font_objects["bodies"])
    form = b" /AcroForm << /Fields [%d 0 R] /SigFlags 3 >>" % field if signed else b""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R%s >>" % form,
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /Latin %d 0 R %s >> >> >>" % (font_objects["latin"], fonts),
        stream(content),
    ] + font_objects["bodies"]
    if signed:
        objects += [b"<< /FT /Sig /T (Signature) /V %d 0 R >>" % (field + 1),
                    b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                    b"/ByteRange [0 0 0 0] /Contents <00> >>"]
    return write_pdf(path, objects)


def embedded(font_path):
    with open(font_path, "rb") as f:
        data = f.read()
    return stream(data, b" /Length1 %d" % len(data))


def descriptor(name, file_object):
    return (b"<< /Type /FontDescriptor /FontName /%s /Flags 4 /FontBBox [-1021 -463 1793 1232] "
            b"/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 "
            b"/FontFile2 %d 0 R >>" % (name, file_object))


def simple_font(name, encoding, descriptor_object):
    return (b"<< /Type /Font /Subtype /TrueType /BaseFont /%s /FirstChar 0 /LastChar 255 "
            b"/Widths [%s] /Encoding %s /FontDescriptor %d 0 R >>" % (
                name, b" ".join([b"600"] * 256), encoding, descriptor_object))


def hand_pdfs(folder):
    """The PDFs written here by hand: name -> (path, the Unicode text they show)."""
    fonts = os.path.join(folder, "fonts")
    dinamic_font = os.path.join(fonts, "Geo_Proba.ttf")
    normal_font = os.path.join(fonts, "AcadNusxProba.ttf")
    unknown_font = os.path.join(fonts, "KartuliDzveli.ttf")
    latin = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    made = {}

    # WinAnsiEncoding: the Dinamic bytes are shown as the codes of their characters; the
    # same once more with a signature.
    text = SENTENCES[1]
    for name, signed in [("winansi", False), ("signed", True)]:
        made[name] = (hand_pdf(os.path.join(folder, name + ".pdf"), {
            "latin": 5, "names": [("Old", 6)],
            "bodies": [latin, simple_font(b"Geo_Proba", b"/WinAnsiEncoding", 7),
                       descriptor(b"Geo_Proba", 8), embedded(dinamic_font)]},
            [("Old", dinamic(text).encode("cp1252"))], signed), [text])

    # /Differences: the codes 0xA0.. named after the Latin letters the Normal font draws its
    # letters at, in the unnamed font (told by its text, which is long enough).
    codes = {LATIN[i]: 0xA0 + i for i in range(33)}
    differences = b"[160 " + b" ".join(b"/" + c.encode() for c in LATIN) + b"]"
    lines = SENTENCES[:9]

    def coded(sentence):
        return bytes(codes[c] if c in codes else ord(c) for c in normal(sentence))
    made["differences"] = (hand_pdf(os.path.join(folder, "differences.pdf"), {
        "latin": 5, "names": [("Old", 6)],
        "bodies": [latin, simple_font(b"KartuliDzveli", b"<< /Type /Encoding /BaseEncoding "
                                      b"/WinAnsiEncoding /Differences %s >>" % differences, 7),
                   descriptor(b"KartuliDzveli", 8), embedded(unknown_font)]},
        [("Old", coded(s)) for s in lines]), lines)

    # A composite font (Type 0, Identity-H): each code is the glyph's index in the font, and
    # no ToUnicode: what the codes stand for is read from the font's own cmap.
    font = TTFont(normal_font)
    glyph_ids = {c: font.getGlyphID(font.getBestCmap()[ord(c)]) for c in LATIN + " ,.!"}
    text = SENTENCES[1]
    data = b"".join(glyph_ids[c].to_bytes(2, "big") for c in normal(text))
    cid_font = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AcadNusxProba "
                b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                b"/FontDescriptor 8 0 R /CIDToGIDMap /Identity /DW 600 >>")
    made["composite"] = (hand_pdf(os.path.join(folder, "composite.pdf"), {
        "latin": 5, "names": [("Old", 6)],
        "bodies": [latin, b"<< /Type /Font /Subtype /Type0 /BaseFont /AcadNusxProba "
                   b"/Encoding /Identity-H /DescendantFonts [7 0 R] >>", cid_font,
                   descriptor(b"AcadNusxProba", 9), embedded(normal_font)]},
        [("Old", data)]), [text])

    # The same with the ToUnicode Word writes, mapping each glyph to the Latin letter typed.
    to_unicode = b"".join(b"<%04X> <%04X>\n" % (glyph_ids[c], ord(c)) for c in glyph_ids)
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            b"%d beginbfchar\n%sendbfchar\nendcmap\nCMapName currentdict /CMap "
            b"defineresource pop end end" % (len(glyph_ids), to_unicode))
    made["composite-tounicode"] = (hand_pdf(os.path.join(folder, "composite-tounicode.pdf"), {
        "latin": 5, "names": [("Old", 6)],
        "bodies": [latin, b"<< /Type /Font /Subtype /Type0 /BaseFont /AcadNusxProba "
                   b"/Encoding /Identity-H /DescendantFonts [7 0 R] /ToUnicode 10 0 R >>",
                   cid_font, descriptor(b"AcadNusxProba", 9), embedded(normal_font),
                   stream(cmap)]},
        [("Old", data)]), [text])

    # A capitals font, known by its name, not embedded (as many old PDFs have their fonts):
    # its letters read as Mtavruli.
    text = SENTENCES[0]
    capitals = "".join(chr(ord(c) + 0x1C90 - 0x10D0) if c in ALPHABET else c for c in text)
    made["capitals"] = (hand_pdf(os.path.join(folder, "capitals.pdf"), {
        "latin": 5, "names": [("Old", 6)],
        "bodies": [latin, simple_font(b"AcadMtavrProba", b"/WinAnsiEncoding", 7),
                   b"<< /Type /FontDescriptor /FontName /AcadMtavrProba /Flags 32 "
                   b"/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 "
                   b"/CapHeight 700 /StemV 80 >>"]},
        [("Old", normal(text).encode("cp1252"))]), [capitals])
    return made


def qpdf(*args):
    done = subprocess.run(["qpdf", *args], capture_output=True)
    if done.returncode not in (0, 3):  # 3: warnings
        raise RuntimeError(done.stderr.decode())


def make_all(folder, pages=1):
    """Every fixture in folder: name -> (path, the Georgian sentences it shows). With pages,
    the LibreOffice letter has that many pages."""
    config = make_fonts(folder)
    lines = letter_lines()
    unicode_lines = [("DejaVu Sans", s, s) for s in SENTENCES[:4]] + [
        ("DejaVu Sans", ENGLISH, ENGLISH)]
    exported = libreoffice_pdfs(folder, config, {"letter": (lines, pages),
                                                 "unicode": (unicode_lines, 1)})
    made = {"letter": (exported["letter"], [u for font, _, u in lines if font != "DejaVu Sans"]),
            "unicode": (exported["unicode"], SENTENCES[:4])}
    made.update(hand_pdfs(folder))
    path, text = made["letter"]
    for name, args in [("encrypted", ["--encrypt", "", "owner", "256", "--"]),
                       ("objectstreams", ["--object-streams=generate"])]:
        out = os.path.join(folder, name + ".pdf")
        qpdf(*args, path, out)
        made[name] = (out, text)
    out = os.path.join(folder, "password.pdf")
    qpdf("--encrypt", "user", "owner", "256", "--", path, out)
    made["password"] = (out, [])
    return made


if __name__ == "__main__":  # make_pdfs.py FOLDER [PAGES]
    for name, (path, _) in make_all(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1).items():
        print(name, path)
