#!/usr/bin/env python3
"""Contact files as other programs write them, imported and exported by lingkabu-contacts.

Each file's cards must come in with the right name, telephone and e-mail; a field longer than
the card shows is shortened on the card and whole again in the export; every telephone and
e-mail of the source is back in the vCard export; and the export imports again unchanged.
"""
import csv
import io
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

COMMAND = os.environ.get("LINGKABU_CONTACTS", "lingkabu-contacts")
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "files")
FIELDS = ["姓名", "职务", "单位", "地址", "QQ号", "电话", "邮箱"]

LONG_ADDRESS_US = ("1234 Infinite Corridor Boulevard, Building 4, Suite 1200, Springfield Gardens, "
                   "CA, 95014-2083, United States of America")
LONG_ADDRESS_DE = ("Leopoldstraße 244, 80807 München, Deutschland, Haus B, Hinterhof, 3. Stock links")

# file → its cards (the fields that must be right, by caption), and every telephone and e-mail
# it holds, which the export must give back.
CORPUS = {
    "phone-2.1.vcf": (
        [{"姓名": "张三", "电话": "138-0013-8000", "邮箱": "zhangsan@example.cn",
          "地址": "北京市海淀区中关村大街27号中关村大厦十二层1208室"},
         {"姓名": "Anna Miller", "电话": "+49 30 1234567", "邮箱": "anna.miller@example.de"}],
        ["138-0013-8000", "010-62345678", "zhangsan@example.cn", "+49 30 1234567",
         "anna.miller@example.de", "anna@example.org"]),
    "phone-3.0.vcf": (
        [{"姓名": "John Q. Appleseed Jr.", "电话": "+1 (408) 555-0101",
          "邮箱": "john.appleseed@example.com", "单位": "Example Widgets Corporation",
          "职务": "Senior Principal Engineer", "地址": LONG_ADDRESS_US},
         {"姓名": "王小明", "电话": "13912345678", "邮箱": "xiaoming@example.cn", "QQ号": "12345678",
          "地址": "上海市南京路100号"}],
        ["+1 (408) 555-0101", "+1 (408) 555-0199", "+1 (408) 555-0150",
         "john.appleseed@example.com", "jappleseed@widgets.example", "13912345678",
         "xiaoming@example.cn"]),
    "server-4.0.vcf": (
        [{"姓名": "李四", "电话": "+86-139-0000-0002", "邮箱": "lisi@example.cn",
          "地址": "上海市浦东新区世纪大道88号"},
         {"姓名": "only.mail@example.net", "邮箱": "only.mail@example.net"}],
        ["+86-21-5555-0001", "+86-139-0000-0002", "lisi@example.cn", "only.mail@example.net"]),
    "mail-english.csv": (
        [{"姓名": "Maria Garcia", "电话": "+34 600 555 010", "邮箱": "maria.garcia@example.es",
          "单位": "Ejemplo S.A.", "职务": "Directora"},
         {"姓名": "Chen Wei", "电话": "+86 138 5555 0102", "邮箱": "chen.wei@example.cn"}],
        ["+34 91 555 0101", "+34 600 555 010", "maria.garcia@example.es", "mg@example.org",
         "+86 10 5555 0102", "+86 138 5555 0102", "chen.wei@example.cn"]),
    "webmail.csv": (
        [{"姓名": "Lukas Schmidt", "电话": "+49 170 5550101", "邮箱": "lukas@example.de",
          "单位": "Beispiel GmbH", "职务": "Vertriebsleiter", "地址": LONG_ADDRESS_DE},
         {"姓名": "赵六", "电话": "186 0000 0006", "邮箱": "zhaoliu@example.cn"}],
        ["+49 170 5550101", "+49 89 5550102", "lukas@example.de", "l.schmidt@firma.example",
         "186 0000 0006", "zhaoliu@example.cn", "zl@example.com"]),
    "sheet-gbk.csv": (
        [{"姓名": "孙七", "电话": "13700000007", "邮箱": "sunqi@example.cn",
          "单位": "华东机械有限公司", "职务": "销售经理", "QQ号": "7654321",
          "地址": "浙江省杭州市西湖区文三路90号"},
         {"姓名": "周八", "电话": "15900000008", "邮箱": "zhouba@example.cn"}],
        ["13700000007", "sunqi@example.cn", "15900000008", "zhouba@example.cn"]),
    "mail-chinese-gbk.csv": (
        [{"姓名": "吴九", "电话": "13600000009", "邮箱": "wujiu@example.cn",
          "单位": "上海某某贸易公司", "职务": "总经理", "地址": "上海市徐汇区漕溪北路1号"}],
        ["13600000009", "021-55550009", "wujiu@example.cn"]),
    "sheet-utf16.csv": (
        [{"姓名": "郑十", "电话": "13500000010", "邮箱": "zhengshi@example.cn", "单位": "研究所"}],
        ["13500000010", "zhengshi@example.cn"]),
    "sheet-semicolon-1252.csv": (
        [{"姓名": "José Müller", "电话": "+33 6 55 55 01 11", "邮箱": "jose.mueller@example.fr",
          "单位": "Société Générale d'Exemple"}],
        ["+33 6 55 55 01 11", "jose.mueller@example.fr"]),
}


def run(*arguments):
    done = subprocess.run([COMMAND, *arguments], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def unfolded(vcard_text):
    return vcard_text.replace("\r\n ", "").replace("\r\n\t", "")


class CorpusTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def path(self, name):
        return os.path.join(self.work.name, name)

    def imported(self, source, contact_file):
        code, said = run("import", "--file", contact_file, source)
        self.assertEqual(code, 0, said)
        return said

    def exported(self, contact_file, name):
        out = self.path(name)
        code, said = run("export", "--file", contact_file, out)
        self.assertEqual(code, 0, said)
        with open(out, "rb") as f:
            return f.read()

    def test_every_file(self):
        for name, (cards, reachable) in CORPUS.items():
            with self.subTest(file=name):
                contact_file = self.path(name + ".edb")
                said = self.imported(os.path.join(HERE, name), contact_file)
                rows = list(csv.DictReader(io.StringIO(
                    self.exported(contact_file, name + ".out.csv").decode("utf-8-sig"))))
                self.assertEqual(len(rows), len(cards), said)
                for row, card in zip(rows, cards):
                    for caption, value in card.items():
                        self.assertEqual(row[caption].lstrip("'"), value, f"{caption} of {card['姓名']}")

                vcard = unfolded(self.exported(contact_file, name + ".out.vcf").decode("utf-8"))
                for value in reachable:
                    self.assertIn(value, vcard.replace("\\,", ","), f"{value} lost in the export")

                # The export comes in again as it went out.
                again = self.path(name + ".again.edb")
                self.imported(self.path(name + ".out.vcf"), again)
                self.assertEqual(unfolded(self.exported(again, name + ".again.vcf").decode("utf-8")),
                                 vcard)

    def test_long_fields_are_shortened_on_the_card_only(self):
        contact_file = self.path("long.edb")
        said = self.imported(os.path.join(HERE, "phone-3.0.vcf"), contact_file)
        self.assertIn("John Q. Appleseed Jr.", said)  # named among the shortened cards
        with sqlite3.connect(f"file:{contact_file}?mode=ro", uri=True) as db:
            (address,) = db.execute("SELECT f4 FROM records ORDER BY rowid LIMIT 1").fetchone()
        self.assertEqual(address, LONG_ADDRESS_US[:60])

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
