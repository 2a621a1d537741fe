#!/usr/bin/env python3
"""Old Word documents (.doc) converted by the real telvaris-convert with no LibreOffice on its
PATH, then read back by LibreOffice (its text, fonts and a PDF rendering), antiword and AbiWord.

The fixtures are LibreOffice's .doc of the letter (a table, fonts on runs) and of the constructs
(a header, a footnote, a comment, fonts on paragraph and character styles, a field), and the
letter with its text compressed as Word writes it. Every stream the converter did not rewrite
is compared byte for byte through olefile, a reader of its own.

Usage: doc_test.py TELVARIS_CONVERT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-olefile
import olefile  # noqa: E402
from documents_test import ENGLISH, characters  # noqa: E402
from texts import SENTENCES, dinamic  # noqa: E402

CONVERT = None
FIXTURES = ["letter.doc", "letter-compressed.doc", "constructs.doc"]
# The sentences each fixture shows: the letter's ten; the constructs' but the fourth, whose run
# LibreOffice writes in Arial, and the comment's, which antiword and AbiWord do not show.
SHOWN = {"letter.doc": range(10), "letter-compressed.doc": range(10),
         "constructs.doc": [i for i in range(12) if i != 3]}


def places(word, table):
    """Where a WordDocument stream's FIB ends, and the bytes of its UTF-16 pieces."""
    u16 = lambda b, at: int.from_bytes(b[at:at + 2], "little")  # noqa: E731
    u32 = lambda b, at: int.from_bytes(b[at:at + 4], "little")  # noqa: E731
    at = 32 + 2 + 2 * u16(word, 32)
    at += 2 + 4 * u16(word, at)
    fc_lcb = at + 2
    fib = fc_lcb + 8 * u16(word, at)
    clx = u32(word, fc_lcb + 8 * 33)
    while table[clx] == 1:
        clx += 3 + u16(table, clx + 1)
    n = (u32(table, clx + 1) - 4) // 12
    text = set()
    for i in range(n):
        cp, next_cp = u32(table, clx + 5 + 4 * i), u32(table, clx + 9 + 4 * i)
        fc = u32(table, clx + 5 + 4 * (n + 1) + 8 * i + 2)
        text |= set(range(fc, fc + 2 * (next_cp - cp)))
    return fib, text


class OldWordDocuments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        empty = os.path.join(cls.work, "bin")  # a PATH with no soffice on it
        os.mkdir(empty)
        cls.reports = {}
        for name in FIXTURES:
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "auto", "-t", "unicode",
                                   os.path.join(HERE, name), cls.converted(name)],
                                  capture_output=True, text=True, env=dict(os.environ, PATH=empty))
            assert done.returncode == 0, done.stderr
            cls.reports[name] = done.stderr
        # And back out of Unicode, into Dinamic text in Geo_Times.
        for name in FIXTURES:
            done = subprocess.run([CONVERT, "-q", "convert", "-f", "unicode", "-t", "dinamic",
                                   "--legacy-font", "Geo_Times", cls.converted(name),
                                   cls.back(name)], capture_output=True, text=True,
                                  env=dict(os.environ, PATH=empty))
            assert done.returncode == 0, done.stderr
        profile = "file://" + os.path.join(cls.work, "profile")
        subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless",
                        "--convert-to", "fodt", "--outdir", os.path.join(cls.work, "fodt"),
                        *[cls.converted(n) for n in FIXTURES], *[cls.back(n) for n in FIXTURES]],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def converted(cls, name):
        return os.path.join(cls.work, name.replace(".doc", "-new.doc"))

    @classmethod
    def back(cls, name):
        return os.path.join(cls.work, name.replace(".doc", "-back.doc"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_reports_name_each_font(self):
        for name in FIXTURES:
            with self.subTest(name):
                report = self.reports[name]
                self.assertRegex(report, r"Geo_Times: dinamic, \d+ letters converted \(now Sylfaen\)")
                self.assertRegex(report, r"AcadNusx: normal, \d+ letters converted \(now Sylfaen\)")
                self.assertNotIn("written as", report)

    def test_streams_not_rewritten_stay_byte_for_byte(self):
        for name in FIXTURES:
            with self.subTest(name):
                before = olefile.OleFileIO(os.path.join(HERE, name))
                after = olefile.OleFileIO(self.converted(name))
                self.assertEqual(sorted(before.listdir()), sorted(after.listdir()))
                for stream in before.listdir():
                    if stream not in (["WordDocument"], ["1Table"]):
                        self.assertEqual(before.openstream(stream).read(),
                                         after.openstream(stream).read(), stream)
                # A UTF-16 piece is rewritten where it stands: the WordDocument stream keeps
                # its length, and only its text and the FIB's places change.
                old = before.openstream("WordDocument").read()
                new = after.openstream("WordDocument").read()
                if name != "letter-compressed.doc":
                    self.assertEqual(len(old), len(new))
                    fib, text = places(old, before.openstream("1Table").read())
                    changed = [i for i in range(len(old)) if old[i] != new[i]]
                    self.assertTrue(changed)
                    self.assertEqual([i for i in changed if i >= fib and i not in text], [])
                else:
                    self.assertGreater(len(new), len(old))

    def test_libreoffice_shows_each_sentence_in_unicode_in_the_unicode_font(self):
        for name in FIXTURES:
            with self.subTest(name):
                fodt = os.path.join(self.work, "fodt",
                                    os.path.basename(self.converted(name))[:-4] + ".fodt")
                shown = characters(fodt)
                text = "".join(c for c, _ in shown)
                self.assertFalse(re.search("[\u00c0-\u00e4]{3}", text), "Dinamic text is left")
                for index in list(SHOWN[name]) + ([12] if name == "constructs.doc" else []):
                    sentence = SENTENCES[index]
                    at = text.find(sentence)
                    self.assertGreaterEqual(at, 0, sentence)
                    for c, props in shown[at:at + len(sentence)]:
                        if c.isalpha():
                            self.assertEqual(props.get("font"), "Sylfaen", sentence)
                if name.startswith("letter"):
                    at = text.find(ENGLISH)
                    self.assertGreaterEqual(at, 0)
                    self.assertEqual(shown[at][1].get("font"), "Arial")
                with open(fodt, encoding="utf-8") as f:
                    flat = f.read()
                self.assertNotIn('svg:font-family="Geo_Times"', flat)
                if name == "constructs.doc":  # the field's instruction kept its Latin letters
                    self.assertIn("https://example.com/gamarjoba", flat)

    def test_back_out_of_unicode_each_sentence_is_dinamic_in_the_legacy_font(self):
        for name in FIXTURES:
            with self.subTest(name):
                fodt = os.path.join(self.work, "fodt",
                                    os.path.basename(self.back(name))[:-4] + ".fodt")
                shown = characters(fodt)
                text = "".join(c for c, _ in shown)
                self.assertFalse(re.search("[\u10d0-\u10f0]", text), "Unicode letters are left")
                for index in list(SHOWN[name]) + ([12] if name == "constructs.doc" else []):
                    sentence = dinamic(SENTENCES[index])
                    at = text.find(sentence)
                    self.assertGreaterEqual(at, 0, sentence)
                    for c, props in shown[at:at + len(sentence)]:
                        if c.isalpha():
                            self.assertEqual(props.get("font"), "Geo_Times", sentence)
                if name.startswith("letter"):
                    at = text.find(ENGLISH)
                    self.assertEqual(shown[at][1].get("font"), "Arial")

    def test_libreoffice_renders_the_unicode_text_in_a_pdf(self):
        folder = os.path.join(self.work, "pdf")
        profile = "file://" + os.path.join(self.work, "profile")
        subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless",
                        "--convert-to", "pdf", "--outdir", folder,
                        *[self.converted(n) for n in FIXTURES]],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name in FIXTURES:
            with self.subTest(name):
                pdf = os.path.join(folder, os.path.basename(self.converted(name))[:-4] + ".pdf")
                done = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"],
                                      capture_output=True, check=True)
                text = " ".join(done.stdout.decode("utf-8").split())
                for index in SHOWN[name]:
                    self.assertIn(SENTENCES[index], text)

    def test_antiword_and_abiword_read_the_text_in_unicode(self):
        for name in FIXTURES:
            for reader in [["antiword", "-m", "UTF-8.txt", "-w", "0", self.converted(name)],
                           ["abiword", "--to=txt", "--to-name=fd://1", self.converted(name)]]:
                with self.subTest(name=name, reader=reader[0]):
                    done = subprocess.run(reader, capture_output=True, timeout=120)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    text = " ".join(done.stdout.decode("utf-8").split())
                    for index in SHOWN[name]:
                        if reader[0] == "antiword" and index == 10:
                            continue  # antiword leaves headers out
                        self.assertIn(SENTENCES[index], text, reader[0])


if __name__ == "__main__":
    CONVERT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
