#!/usr/bin/python3
"""Exports read by a second reader of the ecosystem (vobject) and by our own import.

Cards in 4.0's forms and CSV rows go out as 3.0 and 4.0; a rename and an address edited on the
record reach N and keep what the field never showed; each export is read by vobject as the
same person, and imported again gives the same seven fields.
"""
import csv
import io
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import vobject

COMMAND = os.environ.get("LINGKABU_CONTACTS", "lingkabu-contacts")
HERE = os.path.dirname(os.path.abspath(__file__))
FORMS = os.path.join(HERE, "files", "server-4.0-forms.vcf")
CSV_FIXTURES = os.path.join(HERE, "..", "exchange", "fixtures", "csv")
CONNECTIONS = os.path.join(CSV_FIXTURES, "connections_notes_above.csv")


def run(*arguments):
    done = subprocess.run([COMMAND, *arguments], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class ReadersTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def path(self, name):
        return os.path.join(self.work.name, name)

    def imported(self, source, contact_file):
        code, said = run("import", "--file", contact_file, source)
        self.assertEqual(code, 0, said)
        return said

    def exported(self, contact_file, name, *options):
        out = self.path(name)
        code, said = run("export", "--file", contact_file, *options, out)
        self.assertEqual(code, 0, said)
        with open(out, encoding="utf-8-sig") as f:
            return f.read()

    def fields(self, contact_file):
        rows = csv.reader(io.StringIO(self.exported(contact_file, "fields.csv")))
        next(rows)
        return [[cell.lstrip("'") for cell in row] for row in rows]

    def cards(self, text):
        return {card.fn.value: card for card in vobject.readComponents(text)}

    def assert_same_fields_again(self, contact_file, export_name):
        again = self.path(export_name + ".edb")
        self.imported(self.path(export_name), again)
        self.assertEqual(self.fields(again), self.fields(contact_file))

    def test_cards_in_either_version_after_an_edit(self):
        contact_file = self.path("forms.edb")
        self.imported(FORMS, contact_file)
        with sqlite3.connect(contact_file) as db:
            db.execute("UPDATE records SET f1 = 'Li Lei' WHERE f1 = '李雷'")
            db.execute("UPDATE records SET f4 = 'Shanghai Road 1' WHERE f1 = '韩梅梅'")
            db.execute("UPDATE records SET f1 = '欧阳梅梅' WHERE f1 = '韩梅梅'")

        v3 = self.exported(contact_file, "v3.vcf")
        cards = self.cards(v3)
        li, mei = cards["Li Lei"], cards["欧阳梅梅"]
        self.assertEqual((li.n.value.family, li.n.value.given), ("Lei", "Li"))
        self.assertEqual((mei.n.value.family, mei.n.value.given), ("欧阳", "梅梅"))
        self.assertNotIn("x-phonetic-first-name", li.contents)
        self.assertNotIn("SORT-AS", li.fn.params)
        telephones = sorted(tel.value for tel in li.tel_list)
        self.assertEqual(telephones, ["+1-555-0100 ext. 42", "+86-139-0000-0101"])
        work = next(tel for tel in li.tel_list if "work" in tel.params["TYPE"])
        self.assertIn("pref", work.params["TYPE"])
        for tel in li.tel_list:
            self.assertNotIn("PID", tel.params)
            self.assertNotIn("ALTID", tel.params)
            self.assertNotIn("VALUE", tel.params)
        self.assertEqual(li.photo.params["ENCODING"], ["b"])
        self.assertEqual(li.photo.params["TYPE"], ["PNG"])
        self.assertTrue(li.photo.value.startswith(b"\x89PNG"))
        self.assertEqual(li.label.value, "1 George St, Sydney, 2000")
        address = mei.adr.value
        self.assertEqual((address.street, address.code, address.country),
                         ("Shanghai Road 1", "100022", "中国"))
        self.assertEqual(mei.adr.group, "item1")
        self.assertEqual(mei.adr.params["TYPE"], ["WORK", "PREF"])
        self.assert_same_fields_again(contact_file, "v3.vcf")

        v4 = self.exported(contact_file, "v4.vcf", "--vcard", "4.0")
        li = self.cards(v4)["Li Lei"]
        self.assertEqual(li.version.value, "4.0")
        # A quoted value is one value, its comma kept; RFC 6868's caret is vobject's to undo.
        self.assertEqual(li.adr.params["LABEL"], ["1 George St, Sydney, 2000"])
        # vobject, a 3.0 reader at heart, splits a data: URI at its comma: the line itself.
        self.assertIn("\nPHOTO:data:image/png;base64,iVBOR", v4.replace("\r\n ", ""))
        self.assertIn("tel:+1-555-0100;ext=42", [tel.value for tel in li.tel_list])
        self.assert_same_fields_again(contact_file, "v4.vcf")

    def test_csv_rows_with_name_columns(self):
        contact_file = self.path("connections.edb")
        said = self.imported(CONNECTIONS, contact_file)
        self.assertIn("第 4 行是表头", said)
        self.assertEqual(self.fields(contact_file), [
            ["Andy Kor", "Engineer", "Example Ltd", "", "", "", ""],
            ["Mei Lin", "Product Manager", "Sample Co", "", "", "", "mei.lin@example.com"]])
        for version in ("3.0", "4.0"):
            with self.subTest(version=version):
                name = f"connections-{version}.vcf"
                cards = self.cards(self.exported(contact_file, name, "--vcard", version))
                andy = cards["Andy Kor"]
                self.assertEqual((andy.n.value.family, andy.n.value.given), ("Kor", "Andy"))
                self.assertNotIn("email", andy.contents)
                self.assert_same_fields_again(contact_file, name)

    def test_every_csv_fixture_reads_back_the_same(self):
        for name in sorted(os.listdir(CSV_FIXTURES)):
            contact_file = self.path(name + ".edb")
            self.imported(os.path.join(CSV_FIXTURES, name), contact_file)
            names = [row[0] for row in self.fields(contact_file)]
            for version in ("3.0", "4.0"):
                with self.subTest(file=name, version=version):
                    export = f"{name}-{version}.vcf"
                    cards = list(vobject.readComponents(
                        self.exported(contact_file, export, "--vcard", version)))
                    self.assertEqual([card.fn.value for card in cards], names)
                    for card in cards:
                        self.assertIn("n", card.contents, card.fn.value)
                    self.assert_same_fields_again(contact_file, export)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
