#!/usr/bin/python3
"""PDFs in legacy fonts converted by the real telvaris-convert, then read by poppler and qpdf.

The fixtures are made first (make_pdfs.py: fonts from DejaVu Sans, PDFs by LibreOffice and by
hand). Each converted PDF: pdftotext finds every sentence in Georgian Unicode where it found the
old codes' characters, and the rest as it was; pdftoppm renders every page byte for byte as
before; qpdf --check passes; an incremental update leaves every earlier byte as it was.

Usage: pdf_test.py TELVARIS_CONVERT
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_pdfs import ENGLISH, UNICODE, make_all, write_pdf  # noqa: E402

CONVERT = None
CONVERTED = ["letter", "winansi", "signed", "differences", "composite", "composite-tounicode",
             "capitals", "encrypted", "objectstreams"]


def text_of(path):
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True,
                          check=True).stdout


def pages_of(path, folder):
    """Each page rendered by poppler, as PPM bytes."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run(["pdftoppm", "-r", "60", path, os.path.join(folder, "page")], check=True)
    names = sorted(os.listdir(folder))
    pages = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            pages.append(f.read())
    return pages


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Pdfs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.fixtures = make_all(os.path.join(cls.work, "fixtures"))
        cls.reports = {}
        for name in CONVERTED + ["unicode"]:
            done = cls.convert(name)
            assert done.returncode == 0, done.stderr
            cls.reports[name] = done.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def convert(cls, name, *options, source=None):
        return subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", *options,
                               source or cls.fixtures[name][0], cls.out(name)],
                              capture_output=True, text=True)

    @classmethod
    def out(cls, name):
        return os.path.join(cls.work, name + "-unicode.pdf")

    def test_reports_name_each_font(self):
        report = self.reports["letter"]
        self.assertRegex(report, r"AcadNusxProba: normal, \d+ letters now read as Unicode;")
        self.assertRegex(report, r"Geo_Proba: dinamic, \d+ letters now read as Unicode;")
        self.assertRegex(report, r"KartuliDzveli: normal, \d+ letters now read as Unicode;")
        self.assertIn("DejaVuSans: kept (Unicode)", report)
        self.assertIn("appended as an incremental update", report)
        for name in ["winansi", "differences", "composite", "capitals"]:
            with self.subTest(name):
                self.assertIn("(a ToUnicode made for it)", self.reports[name])
        self.assertRegex(self.reports["composite-tounicode"],
                         r"AcadNusxProba: normal, \d+ letters now read as Unicode\n")
        self.assertIn("AcadMtavrProba: normal capitals", self.reports["capitals"])

    def test_text_reads_as_georgian_and_the_rest_as_it_was(self):
        for name in CONVERTED:
            with self.subTest(name):
                path, sentences = self.fixtures[name]
                before, after = text_of(path), text_of(self.out(name))
                for sentence in sentences:
                    self.assertNotIn(sentence, before)
                    self.assertIn(sentence, after)
                if name in ("letter", "encrypted", "objectstreams"):
                    self.assertIn(ENGLISH, after)
                    self.assertIn(UNICODE, after)
                else:
                    self.assertIn("Made by hand.", after)
                # Everything else stays: only the Georgian letters differ from what was read.
                self.assertEqual(len(before.splitlines()), len(after.splitlines()))

    def test_every_page_renders_as_before(self):
        for name in CONVERTED:
            with self.subTest(name):
                before = pages_of(self.fixtures[name][0], os.path.join(self.work, "before"))
                after = pages_of(self.out(name), os.path.join(self.work, "after"))
                self.assertTrue(before)
                self.assertEqual(len(before), len(after))
                for page, (a, b) in enumerate(zip(before, after), 1):
                    self.assertTrue(a == b, f"page {page} differs")

    def test_qpdf_finds_no_fault(self):
        for name in CONVERTED:
            with self.subTest(name):
                done = subprocess.run(["qpdf", "--check", self.out(name)], capture_output=True,
                                      text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_an_update_leaves_every_earlier_byte(self):
        for name in ["letter", "winansi", "signed", "differences", "composite",
                     "composite-tounicode", "capitals", "objectstreams"]:
            with self.subTest(name):
                before, after = read(self.fixtures[name][0]), read(self.out(name))
                self.assertGreater(len(after), len(before))
                self.assertEqual(after[:len(before)], before)
        self.assertIn("signed: the new ToUnicode CMaps are appended as an incremental update",
                      self.reports["signed"])

    def test_encryption_is_kept(self):
        self.assertIn("with its encryption", self.reports["encrypted"])
        done = subprocess.run(["qpdf", "--is-encrypted", self.out("encrypted")])
        self.assertEqual(done.returncode, 0)
        done = subprocess.run(["qpdf", "--requires-password", self.out("encrypted")])
        self.assertEqual(done.returncode, 3)  # not encrypted with a user password

    def test_unicode_pdf_is_copied_as_it_is(self):
        self.assertIn("nothing to convert (its text is already Unicode): copied as it is",
                      self.reports["unicode"])
        self.assertEqual(read(self.out("unicode")), read(self.fixtures["unicode"][0]))
        # A PDF converted once is Unicode: converted again, it is copied, each font kept.
        done = self.convert("twice", source=self.out("letter"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("nothing to convert (its text is already Unicode)", done.stderr)
        self.assertIn("AcadNusxProba: kept (Unicode); Geo_Proba: kept (Unicode); KartuliDzveli: "
                      "kept (Unicode)", done.stderr)
        self.assertEqual(read(self.out("twice")), read(self.out("letter")))

    def test_refusals_write_nothing(self):
        letter = read(self.fixtures["letter"][0])
        garbage = os.path.join(self.work, "garbage.pdf")
        with open(garbage, "wb") as f:
            f.write(b"%PDF-1.4\n" + bytes(range(256)) * 8)
        cut = os.path.join(self.work, "cut.pdf")
        with open(cut, "wb") as f:
            f.write(letter[:200])
        cases = [
            ("password", [], self.fixtures["password"][0], "opens only with its password"),
            ("garbage", [], garbage, "a damaged PDF that cannot be read"),
            ("cut", [], cut, "a damaged PDF"),
            ("out of unicode", ["-t", "dinamic"], self.fixtures["letter"][0],
             "a PDF is converted into Unicode only"),
        ]
        for label, options, source, words in cases:
            with self.subTest(label):
                out = os.path.join(self.work, "refused.pdf")
                command = [CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", source, out]
                if options:
                    command[command.index("-t") + 1] = options[1]
                done = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertFalse(os.path.exists(out))

    def test_damaged_but_recovered_is_converted_and_said(self):
        path = self.fixtures["winansi"][0]
        data = bytearray(read(path))
        at = data.rindex(b"startxref")
        data[at:] = b"startxref\n9\n%%EOF\n"  # a cross-reference table that is not there
        broken = os.path.join(self.work, "broken.pdf")
        with open(broken, "wb") as f:
            f.write(data)
        done = self.convert("broken", source=broken)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("warning: a damaged PDF, read by qpdf's recovery", done.stderr)
        self.assertIn("written whole by qpdf", done.stderr)
        self.assertIn(self.fixtures["winansi"][1][0], text_of(self.out("broken")))
        self.assertEqual(subprocess.run(["qpdf", "--check", self.out("broken")],
                                        capture_output=True).returncode, 0)

    def test_a_stream_that_cannot_be_decoded_is_passed_over(self):
        data = read(self.fixtures["winansi"][0]).replace(b"/Contents 4 0 R",
                                                          b"/Contents [9 0 R 4 0 R]")
        bodies = re.findall(rb"\d+ 0 obj\n(.*?)\nendobj\n", data, re.S)
        bodies.append(b"<< /Length 10 /Filter /FlateDecode >>\nstream\nnot flate!\nendstream")
        path = write_pdf(os.path.join(self.work, "bad-stream.pdf"), bodies)
        done = self.convert("bad-stream", source=path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("warning: 1 content stream could not be decoded", done.stderr)
        self.assertIn(self.fixtures["winansi"][1][0], text_of(self.out("bad-stream")))

    def test_streams_that_expand_past_the_limit_are_not_held(self):
        # 300 MiB of spaces in 300 KB. Decoded whole, a page's stream was held in memory (4 GiB
        # took more than 6 GB) and the decoder's complaint made the PDF pass for a damaged one.
        packer = zlib.compressobj(9)
        packed = b"".join(packer.compress(b" " * (1 << 20)) for _ in range(300)) + packer.flush()
        bomb = (b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream"
                % (len(packed), packed))
        original = read(self.fixtures["winansi"][0])
        cases = [
            # A page's content: passed over, the fonts judged by the rest.
            ("page", original.replace(b"/Contents 4 0 R", b"/Contents [9 0 R 4 0 R]"),
             "warning: 1 content stream could not be decoded", "appended as an incremental update"),
            # A font's ToUnicode: the font kept, with the reason.
            ("font", original.replace(b"/BaseFont /Geo_Proba /FirstChar",
                                      b"/BaseFont /Geo_Proba /ToUnicode 9 0 R /FirstChar"),
             "Geo_Proba: kept (its ToUnicode or its font program cannot be read)",
             "copied as it is"),
        ]
        for name, data, reported, written in cases:
            with self.subTest(name):
                bodies = re.findall(rb"\d+ 0 obj\n(.*?)\nendobj\n", data, re.S)
                path = write_pdf(os.path.join(self.work, name + "-spaces.pdf"), bodies + [bomb])
                done = self.convert(name + "-spaces", source=path)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(reported, done.stderr)
                self.assertIn(written, done.stderr)
                self.assertNotIn("damaged", done.stderr)

    def test_text_that_names_the_header_is_no_pdf(self):
        page = os.path.join(self.work, "about-pdf.html")
        with open(page, "w") as f:
            f.write("<p>%PDF-1.4 starts a PDF</p> <p>gamarjoba</p>\n")
        out = os.path.join(self.work, "about-pdf-unicode.html")
        done = subprocess.run([CONVERT, "-q", "convert", "-f", "normal", "-t", "unicode", page,
                               out], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, encoding="utf-8") as f:
            self.assertIn("<p>გამარჯობა</p>", f.read())

    def test_font_option_settles_a_font(self):
        done = self.convert("kept", "--font", "DAAAAA+KartuliDzveli=keep",  # as pdffonts says
                            source=self.fixtures["letter"][0])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("KartuliDzveli: kept (--font keep)", done.stderr)
        done = self.convert("named", "--font", "kartuli dzveli=dinamic",
                            source=self.fixtures["differences"][0])
        self.assertIn("KartuliDzveli: dinamic (--font), 0 letters", done.stderr)

    def test_detect_names_the_fonts(self):
        path = self.fixtures["letter"][0]
        done = subprocess.run([CONVERT, "detect", path], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("PDF: AcadNusxProba normal, Geo_Proba dinamic, KartuliDzveli normal, "
                      "DejaVuSans kept (Unicode)", done.stdout)
        done = subprocess.run([CONVERT, "detect", "--json", path], capture_output=True, text=True)
        found = json.loads(done.stdout)
        self.assertEqual(found["document"], "PDF")
        self.assertEqual([f["form"] for f in found["fonts"]],
                         ["normal", "dinamic", "normal", "kept"])

    def test_folder_mode_converts_pdfs_by_default(self):
        source = os.path.join(self.work, "shelf")
        os.makedirs(os.path.join(source, "old"), exist_ok=True)
        shutil.copy(self.fixtures["winansi"][0], os.path.join(source, "old", "Law 1998.PDF"))
        target = os.path.join(self.work, "shelf-unicode")
        done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode", "-r",
                               source, target], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("1 converted", done.stdout)
        self.assertIn(self.fixtures["winansi"][1][0],
                      text_of(os.path.join(target, "old", "Law 1998.PDF")))


if __name__ == "__main__":
    CONVERT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
