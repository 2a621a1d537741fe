#!/usr/bin/env python3
"""The documents converted by the real telvaris-convert, then opened by LibreOffice.

For each fixture: the converter's report; every zip entry it did not rewrite copied byte for
byte, and in the parts it rewrote nothing changed but text and font names; then LibreOffice
opens every result (one soffice call) and exports it as flat OpenDocument, and each sentence is
found with its letters in Unicode, in the Unicode font, bold or italic as it was.

Usage: documents_test.py TELVARIS_CONVERT
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from texts import SENTENCES, dinamic  # noqa: E402

CONVERT = None
NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
}
ENGLISH = "This English sentence in Arial stays as it is."

# Each sentence of the letter fixtures: (index, bold, italic).
LETTER = [(0, True, False), (1, False, False), (2, True, False), (3, False, True),
          (4, False, False), (5, False, False), (6, False, False), (7, False, False),
          (8, False, False), (9, False, False)]
# The constructs fixture: every sentence, in body, header, footnote, comment, tracked changes;
# the third (index 3) has its ASCII in Arial, which LibreOffice takes for the whole run.
CONSTRUCTS = [(i, None, None) for i in range(13) if i != 3]


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


def characters(fodt):
    """Each character of the document's text with its font family, boldness and slant."""
    root = ET.parse(fodt).getroot()
    faces = {f.get(q("style:name")): f.get(q("svg:font-family")).strip("'")
             for f in root.iter(q("style:font-face"))}
    styles = {}
    for s in root.iter(q("style:style")):
        props = s.find(q("style:text-properties"))
        own = {}
        if props is not None:
            if props.get(q("style:font-name")):
                own["font"] = faces.get(props.get(q("style:font-name")))
            elif props.get(q("fo:font-family")):
                own["font"] = props.get(q("fo:font-family")).strip("'")
            if props.get(q("fo:font-weight")):
                own["bold"] = props.get(q("fo:font-weight")) == "bold"
            if props.get(q("fo:font-style")):
                own["italic"] = props.get(q("fo:font-style")) == "italic"
        styles[(s.get(q("style:family")), s.get(q("style:name")))] = (
            s.get(q("style:parent-style-name")), own)

    def resolve(family, name, depth=0):
        if not name or (family, name) not in styles or depth > 20:
            return {}
        parent, own = styles[(family, name)]
        props = dict(resolve(family, parent, depth + 1))
        props.update(own)
        return props

    out = []

    def walk(element, props):
        tag = element.tag
        if tag in (q("text:p"), q("text:h")):
            props = dict(props)
            props.update(resolve("paragraph", element.get(q("text:style-name"))))
        elif tag in (q("text:span"), q("text:a")):
            props = dict(props)
            props.update(resolve("text", element.get(q("text:style-name"))))
        if element.text:
            out.extend((c, props) for c in element.text)
        for child in element:
            walk(child, props)
            if child.tail:
                out.extend((c, props) for c in child.tail)

    walk(root, {})
    return out


def raw_entries(path):
    """Each zip entry's name and its local header, data and all, as stored."""
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        data = f.read()
        entries = {}
        for info in z.infolist():
            at = info.header_offset
            name_length = int.from_bytes(data[at + 26:at + 28], "little")
            extra_length = int.from_bytes(data[at + 28:at + 30], "little")
            end = at + 30 + name_length + extra_length + info.compress_size
            entries[info.filename] = (data[at:end], z.read(info))
        return entries


def masked(xml):
    """A part with its text, the values of attributes naming fonts, symbols, and the fonts a
    run is given by name left out."""
    xml = re.sub(rb'<w:sym [^>]*/>', b"<w:t></w:t>", xml)
    xml = re.sub(rb'<w:rFonts [^>]*/>', b"", xml.replace(b' xml:space="preserve"', b""))
    xml = re.sub(rb'<w:rPr></w:rPr>|<w:rPr/>', b"", xml)
    xml = re.sub(rb">[^<]*<", b"><", xml)
    xml = re.sub(rb' style:font-charset="x-symbol"', b"", re.sub(rb'w:val="0[02]"', b'w:val=""', xml))
    fonts = rb"w:ascii|w:hAnsi|w:cs|w:eastAsia|w:name|svg:font-family|fo:font-family|typeface"
    xml = re.sub(rb'(<(?:name|rFont) val=")[^"]*"', rb'\1"', xml)
    return re.sub(rb'((?:' + fonts + rb')=")[^"]*"', rb'\1"', xml)


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.reports = {}
        names = ["letter.docx", "letter.odt", "letter.rtf", "constructs.docx", "constructs.odt",
                 "constructs.rtf", "sheet.ods", "slides.odp", "sheet.xlsx", "slides.pptx"]
        for name in names:
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                                   os.path.join(HERE, name), cls.converted(name)],
                                  capture_output=True, text=True)
            assert done.returncode == 0, done.stderr
            cls.reports[name] = done.stderr
        # And back, for an old system: the Unicode letters into Dinamic text in Geo_Times.
        cls.back = {}
        for name in ["letter.docx", "letter.odt", "letter.rtf"]:
            stem, extension = name.rsplit(".", 1)
            cls.back[name] = os.path.join(cls.work, f"{stem}-{extension}-back.{extension}")
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "unicode", "-t", "dinamic",
                                   "--legacy-font", "Geo_Times", cls.converted(name),
                                   cls.back[name]], capture_output=True, text=True)
            assert done.returncode == 0, done.stderr
        # The spreadsheet and the presentation out of Unicode too, and into it again.
        cls.both_ways = {}
        for name in ["sheet.xlsx", "slides.pptx"]:
            stem, extension = name.rsplit(".", 1)
            back = os.path.join(cls.work, f"{stem}-{extension}-back.{extension}")
            again = os.path.join(cls.work, f"{stem}-{extension}-again.{extension}")
            for args in [["-f", "unicode", "-t", "dinamic", "--legacy-font", "Geo_Times",
                          cls.converted(name), back],
                         ["-f", "auto", "-t", "unicode", back, again]]:
                done = subprocess.run([CONVERT, "-q", "convert", *args], capture_output=True,
                                      text=True)
                assert done.returncode == 0, done.stderr
            cls.both_ways[name] = (back, again)
        for flat, documents in [("fodt", [cls.converted(n) for n in names[:6]] +
                                 list(cls.back.values())),
                                ("fods", [cls.converted("sheet.ods"), cls.converted("sheet.xlsx"),
                                          *cls.both_ways["sheet.xlsx"]]),
                                ("fodp", [cls.converted("slides.odp"),
                                          cls.converted("slides.pptx"),
                                          *cls.both_ways["slides.pptx"]])]:
            cls.soffice(flat, os.path.join(cls.work, "fodt"), *documents)

    @classmethod
    def soffice(cls, to, folder, *documents):
        """LibreOffice, with a profile of its own, saves the documents as `to` in folder."""
        profile = "file://" + os.path.join(cls.work, "profile")
        subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless",
                        "--convert-to", to, "--outdir", folder, *documents],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def old_sheet(cls, folder):
        """The spreadsheet saved by LibreOffice as an old Excel workbook (.xls) in folder."""
        cls.soffice("xls:MS Excel 97", folder, os.path.join(HERE, "sheet.xlsx"))
        return os.path.join(folder, "sheet.xls")

    @classmethod
    def converted(cls, name):
        """Where the fixture's conversion is written: named apart from those of its siblings
        in other formats, as LibreOffice's exports of them are named after it."""
        stem, extension = name.rsplit(".", 1)
        return os.path.join(cls.work, f"{stem}-{extension}.{extension}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_reports_name_each_font(self):
        for name in ["letter.docx", "letter.odt", "letter.rtf"]:
            with self.subTest(name):
                report = self.reports[name]
                self.assertRegex(report, r"Geo_Times: dinamic, \d+ letters converted \(now Sylfaen\)")
                self.assertRegex(report, r"AcadNusx: normal, \d+ letters converted \(now Sylfaen\)")
                self.assertIn("Arial: kept (other text)", report)

    def test_untouched_entries_and_bytes_stay(self):
        for name in ["letter.docx", "letter.odt", "constructs.docx", "constructs.odt", "sheet.ods",
                     "slides.odp", "sheet.xlsx", "slides.pptx"]:
            with self.subTest(name):
                before = raw_entries(os.path.join(HERE, name))
                after = raw_entries(self.converted(name))
                self.assertEqual(list(before), list(after))
                rewritten = [n for n in before if before[n][0] != after[n][0]]
                self.assertTrue(rewritten)
                for part in rewritten:
                    self.assertTrue(part.endswith(".xml"), part)
                    self.assertEqual(masked(before[part][1]), masked(after[part][1]), part)
                if name.endswith(".odt"):
                    with zipfile.ZipFile(self.converted(name)) as z:
                        first = z.infolist()[0]
                        self.assertEqual((first.filename, first.compress_type),
                                         ("mimetype", zipfile.ZIP_STORED))

    def test_spreadsheet_and_presentation_read_back_in_unicode(self):
        # LibreOffice writes the presentation's first sentence, shown in Geo_Times through its
        # frame's style, into the PPTX in Arial: there it stays as it was.
        for name, extension, sentences in [("sheet.ods", "fods", (0, 1, 2)),
                                           ("sheet.xlsx", "fods", (0, 1, 2)),
                                           ("slides.odp", "fodp", (0, 1, 2)),
                                           ("slides.pptx", "fodp", (1, 2))]:
            with self.subTest(name):
                self.assertRegex(self.reports[name], r"Geo_Times: dinamic, \d+ letters")
                self.assertRegex(self.reports[name], r"AcadNusx: normal, \d+ letters")
                flat = os.path.join(self.work, "fodt",
                                    os.path.basename(self.converted(name)).rsplit(".", 1)[0] +
                                    "." + extension)
                root = ET.parse(flat).getroot()
                text = "".join("".join(p.itertext()) for p in root.iter(q("text:p")))
                for index in sentences:
                    self.assertIn(SENTENCES[index], text)
                self.assertIn(ENGLISH, text)
                families = {f.get(q("svg:font-family")).strip("'")
                            for f in root.iter(q("style:font-face"))}
                self.assertIn("Sylfaen", families)
                self.assertFalse(families & {"Geo_Times", "AcadNusx"}, families)

    def test_old_workbooks_go_through_libreoffice(self):
        old = os.path.join(self.work, "old")
        document = self.old_sheet(old)
        for output, kind in [("sheet-new.xlsx", "Microsoft Excel 2007+"),
                             ("sheet-new.xls", "Composite Document File")]:
            with self.subTest(output):
                target = os.path.join(old, output)
                done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                                       document, target], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stderr, r"Geo_Times: dinamic, \d+ letters converted")
                self.assertEqual(output.endswith(".xlsx"), "written as XLSX" in done.stderr)
                with open(target, "rb") as f:
                    start = f.read(8)
                self.assertEqual(start[:2] == b"PK", kind.startswith("Microsoft"))
                self.soffice("csv:Text - txt - csv (StarCalc):44,34,76", old, target)
                with open(target.rsplit(".", 1)[0] + ".csv", encoding="utf-8-sig") as f:
                    text = f.read()
                self.assertIn(SENTENCES[1], text)

    def test_folder_mode_converts_old_office_files_and_copies_what_it_does_not_convert(self):
        # .doc by its own reader and .xls through LibreOffice as one file's mode takes them,
        # written back in their old formats; a document under a name of no document is copied
        # byte for byte.
        tree = os.path.join(self.work, "tree")
        source = os.path.join(tree, "in")
        os.makedirs(source)
        shutil.copy(os.path.join(HERE, "letter.doc"), source)
        self.old_sheet(source)
        shutil.copy(os.path.join(HERE, "letter.docx"), os.path.join(source, "letter.bin"))
        target = os.path.join(tree, "out")
        done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", "-r",
                               source, target], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("2 converted, 1 copied"), done.stdout)
        with open(os.path.join(source, "letter.bin"), "rb") as a, \
                open(os.path.join(target, "letter.bin"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        for name in ["letter.doc", "sheet.xls"]:
            with open(os.path.join(target, name), "rb") as f:
                self.assertEqual(f.read(4), b"\xd0\xcf\x11\xe0", name)
        self.soffice("txt:Text", target, os.path.join(target, "letter.doc"))
        self.soffice("csv:Text - txt - csv (StarCalc):44,34,76", target,
                     os.path.join(target, "sheet.xls"))
        for name, index in [("letter.txt", 1), ("sheet.csv", 0)]:
            with open(os.path.join(target, name), encoding="utf-8-sig") as f:
                self.assertIn(SENTENCES[index], f.read(), name)

    def test_old_workbook_stopped_by_a_signal_leaves_no_copy(self):
        # The copy LibreOffice reads sits in a folder of TMPDIR until the conversion ends, also
        # when a signal ends it: then it is removed before the program ends.
        old = os.path.join(self.work, "stopped")
        document = self.old_sheet(old)
        temporary = os.path.join(old, "tmp")
        os.mkdir(temporary)
        converter = subprocess.Popen([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                                      document, os.path.join(old, "out.xlsx")],
                                     env=dict(os.environ, TMPDIR=temporary),
                                     stderr=subprocess.DEVNULL)
        for _ in range(100):  # until LibreOffice has its copy
            if os.listdir(temporary):
                break
            time.sleep(0.05)
        self.assertTrue(os.listdir(temporary))
        converter.send_signal(signal.SIGTERM)
        self.assertEqual(converter.wait(timeout=120), -signal.SIGTERM)
        self.assertEqual(os.listdir(temporary), [])
        self.assertEqual(sorted(os.listdir(old)), ["sheet.xls", "tmp"])

    def test_links_and_field_instructions_keep_their_latin_letters(self):
        with zipfile.ZipFile(self.converted("letter.docx")) as z:
            rels = z.read("word/_rels/document.xml.rels").decode()
        self.assertIn("https://example.com/aris", rels)
        with zipfile.ZipFile(self.converted("constructs.docx")) as z:
            body = z.read("word/document.xml").decode()
        self.assertIn('HYPERLINK "https://example.com/gamarjoba"', body)

    def test_libreoffice_shows_each_sentence_in_unicode_with_its_formatting(self):
        for name, sentences in [("letter.docx", LETTER), ("letter.odt", LETTER),
                                ("letter.rtf", LETTER), ("constructs.docx", CONSTRUCTS),
                                ("constructs.odt", CONSTRUCTS), ("constructs.rtf", CONSTRUCTS)]:
            with self.subTest(name):
                fodt = os.path.join(self.work, "fodt",
                                    os.path.basename(self.converted(name)).rsplit(".", 1)[0] + ".fodt")
                shown = characters(fodt)
                text = "".join(c for c, _ in shown)
                self.assertFalse(re.search("[\u00c0-\u00e4]{3}", text), "Dinamic text is left")
                for index, bold, italic in sentences:
                    sentence = SENTENCES[index]
                    at = text.find(sentence)
                    self.assertGreaterEqual(at, 0, sentence)
                    for c, props in shown[at:at + len(sentence)]:
                        if c.isalpha():
                            self.assertEqual(props.get("font"), "Sylfaen", sentence)
                            if bold is not None:
                                self.assertEqual(props.get("bold", False), bold, sentence)
                                self.assertEqual(props.get("italic", False), italic, sentence)
                if name.startswith("letter"):
                    at = text.find(ENGLISH)
                    self.assertGreaterEqual(at, 0)
                    self.assertEqual(shown[at][1].get("font"), "Arial")


    def test_back_out_of_unicode_each_sentence_is_dinamic_in_the_legacy_font(self):
        for name, path in self.back.items():
            with self.subTest(name):
                fodt = os.path.join(self.work, "fodt",
                                    os.path.basename(path).rsplit(".", 1)[0] + ".fodt")
                shown = characters(fodt)
                text = "".join(c for c, _ in shown)
                for index, bold, italic in LETTER:
                    sentence = dinamic(SENTENCES[index])
                    at = text.find(sentence)
                    self.assertGreaterEqual(at, 0, sentence)
                    for c, props in shown[at:at + len(sentence)]:
                        if c.isalpha():
                            self.assertEqual(props.get("font"), "Geo_Times", sentence)
                            self.assertEqual(props.get("bold", False), bold, sentence)
                            self.assertEqual(props.get("italic", False), italic, sentence)
                at = text.find(ENGLISH)
                self.assertEqual(shown[at][1].get("font"), "Arial")

    def test_a_unicode_font_named_in_georgian_reads_back_whole_from_rtf(self):
        # Its letters are written as \uN in the font table: raw UTF-8 bytes were read as
        # Windows-1252 characters.
        name = "\u10e5\u10d0\u10e0\u10d7\u10e3\u10da\u10d8 {1}"
        folder = os.path.join(self.work, "named")
        os.makedirs(folder)
        target = os.path.join(folder, "letter.rtf")
        done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                               "--unicode-font", "Geo_Times=" + name,
                               os.path.join(HERE, "letter.rtf"), target],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.soffice("fodt", folder, target)
        root = ET.parse(os.path.join(folder, "letter.fodt")).getroot()
        faces = [f.get(q("svg:font-family")).strip("'") for f in root.iter(q("style:font-face"))]
        self.assertIn(name, faces)
        self.assertIn(name, {props.get("font") for _, props in characters(
            os.path.join(folder, "letter.fodt"))})

    def test_list_numbers_in_a_legacy_font_read_back_in_unicode(self):
        # "muxli %1." in AcadNusx: the level's text is what LibreOffice numbers the paragraphs
        # with, so it must be converted as the paragraphs' shown numbers are.
        lists = os.path.join(self.work, "lists")
        os.makedirs(lists)
        targets = []
        for name in ["list.rtf", "list-libreoffice.rtf"]:
            target = os.path.join(lists, name)
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                                   os.path.join(HERE, name), target],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(target, encoding="ascii") as f:
                rtf = f.read()
            # The length and the number's place stay; the letters of მუხლი are \uN.
            self.assertRegex(rtf, r"\\leveltext[^}]*\\'08\\u4315\?\\u4323\?\\u4334\?"
                                  r"\\u4314\?\\u4312\? \\'00\.;")
            self.assertRegex(rtf, r"\\listtext[^}]* \\u4315\?\\u4323\?\\u4334\?"
                                  r"\\u4314\?\\u4312\? 2\.")
            targets.append(target)
        self.soffice("txt:Text", lists, *targets)
        for target in targets:
            with self.subTest(os.path.basename(target)):
                with open(target[:-4] + ".txt", encoding="utf-8-sig") as f:
                    text = f.read()
                for number, sentence in [(1, 9), (2, 8), (3, 1)]:
                    self.assertRegex(text, f"მუხლი {number}\\.\\s+{SENTENCES[sentence]}")
                self.assertNotIn("muxli", text)

    def test_spreadsheet_and_presentation_out_of_unicode_and_back(self):
        # Out of Unicode each sentence is Dinamic text in Geo_Times; converted into Unicode
        # again, it is the sentence it was, in Sylfaen.
        for name, extension, sentences in [("sheet.xlsx", "fods", (0, 1, 2)),
                                           ("slides.pptx", "fodp", (1, 2))]:
            for path, form, font in zip(self.both_ways[name], (dinamic, str),
                                        ("Geo_Times", "Sylfaen")):
                with self.subTest(os.path.basename(path)):
                    flat = os.path.join(self.work, "fodt",
                                        os.path.basename(path).rsplit(".", 1)[0] + "." + extension)
                    shown = characters(flat)
                    text = "".join(c for c, _ in shown)
                    for index in sentences:
                        sentence = form(SENTENCES[index])
                        at = text.find(sentence)
                        self.assertGreaterEqual(at, 0, sentence)
                        for c, props in shown[at:at + len(sentence)]:
                            if c.isalpha():
                                self.assertEqual(props.get("font"), font, sentence)
                    self.assertIn(ENGLISH, text)


if __name__ == "__main__":
    CONVERT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
