// The whole card kept beside a record: the record's fields laid over it for export, its two
// stored texts there and back (and refused when damaged), and what it keeps aside.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "formats/card_writers.h"
#include "formats/stored_card.h"
#include "formats/whole_card.h"

namespace {

using namespace exchange;
using Fields = std::array<std::string, contacts::contactFieldCount>;

// A line that does not parse marks the test as failed and names itself, but the call still
// returns, so a mistyped fixture shows up beside the export mismatch it causes.
CardProperty property(const std::string& line) {
    CardProperty parsed;
    EXPECT_TRUE(parsePropertyLine(line, parsed)) << line;
    return parsed;
}

// A card as a reader makes it: its content lines, and for each field the line it came from
// (-1: none) and its value.
ContactCard cardOf(const std::vector<std::string>& lines, const std::array<int, 7>& sources,
                   const Fields& fields) {
    // The position of a line in `lines` becomes its property index, which is what `sources` refers
    // to. The order of the lines is therefore part of each fixture.
    ContactCard card;
    for (const std::string& line : lines) {
        card.whole.properties.push_back(property(line));
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        card.whole.sources[k].property = sources[k];
    }
    card.fields = fields;
    // Runs last because it works on the fields and sources just set. Afterwards an overlong field
    // holds a shortened text, so tests take the unchanged record from `card.fields` and not from
    // the values they passed in.
    shortenFields(card);
    return card;
}

// The card's export with the record's fields, unfolded, one line each.
std::vector<std::string> exported(const ContactCard& card, const Fields& record,
                                  VCardVersion version = VCardVersion::v30) {
    // Every export here goes through the two stored texts and not the card in memory, so a loss in
    // `storedCardOf` also shows up as a wrong line.
    const contacts::StoredCard stored = storedCardOf(card);
    const std::array<std::string_view, 7> views = {record[0], record[1], record[2], record[3],
                                                   record[4], record[5], record[6]};
    std::string out;
    appendRecordVCard(out, views, stored.vcard, stored.derived, version);
    std::vector<std::string> lines;
    // Splits at CRLF only. After the last line `start` equals the size of `out`, the search finds
    // nothing and the loop ends.
    for (std::size_t start = 0, end; (end = out.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        // The limit counts bytes without the line break, so it is checked on the folded pieces,
        // before they are joined.
        EXPECT_LE(end - start, 75u);
        if (out[start] == ' ') {
            // A leading space marks a continuation: the space goes and the rest joins the line
            // before it, so "NOTE:ab" followed by " c" becomes "NOTE:abc".
            lines.back() += out.substr(start + 1, end - start - 1);
        } else {
            lines.push_back(out.substr(start, end - start));
        }
    }
    return lines;
}

// Returns the row as written, with its quotes and CRLF, so that the tests can check the quoting as
// well.
std::string csvRow(const ContactCard& card, const Fields& record) {
    const contacts::StoredCard stored = storedCardOf(card);
    const std::array<std::string_view, 7> views = {record[0], record[1], record[2], record[3],
                                                   record[4], record[5], record[6]};
    std::string out;
    appendRecordCsvRow(out, views, stored.vcard, stored.derived);
    return out;
}

// The trailing numbers are property indexes, used by `phoneSources` and by the expected lines of
// the tests below. A line inserted in the middle shifts them all. One added at the end makes index
// 14 valid, which the damage test needs to be out of range.
const std::vector<std::string> phoneCard = {
    "FN:张三",                                                                // 0
    "N:张;三;;;",                                                             // 1
    "item1.TEL;TYPE=CELL:139 0000 0000",                                      // 2
    "item1.X-ABLABEL:手机",                                                   // 3
    "TEL;TYPE=WORK:010-1234",                                                 // 4
    "EMAIL;TYPE=INTERNET,pref:zs@example.cn",                                 // 5
    "ORG:甲公司;研发部",                                                      // 6
    "TITLE:工程师",                                                           // 7
    "ADR;TYPE=HOME;LABEL=北京市海淀区某路1号:;;某路1号;海淀区;北京市;;中国",  // 8
    "X-QQ:12345",                                                             // 9
    "IMPP;X-SERVICE-TYPE=QQ:qq:12345",                                        // 10
    "NOTE:备注\\, 有逗号",                                                    // 11
    "BDAY:1990-01-01",                                                        // 12
    "AGENT:BEGIN:VCARD\\nFN:秘书\\nEND:VCARD",                                // 13
};
// name, position, unit, address, QQ, telephone, e-mail
const std::array<int, 7> phoneSources = {0, 7, 6, 8, 9, 2, 5};
// The values a reader would have taken from those source lines. The address is the LABEL parameter
// of property 8 and not its components, and the telephone keeps the spaces it was written with.
const Fields phoneFields = {"张三",  "工程师",        "甲公司",       "北京市海淀区某路1号",
                            "12345", "139 0000 0000", "zs@example.cn"};

// Each case names only what differs from the stored card. The loop builds the full expected export
// from `phoneCard`, so a change that touches a property the case does not list fails too.
TEST(WholeCardTest, FieldsLaidOverTheStoredCard) {
    const ContactCard card = cardOf(phoneCard, phoneSources, phoneFields);
    const struct {
        const char* label;
        std::map<int, std::string> record;         // field number → the record's text
        std::map<std::size_t, std::string> lines;  // property → its line now; "" dropped
    } cases[] = {
        {"unchanged: every property as it came", {}, {}},
        {"title changed", {{2, "高级工程师"}}, {{7, "TITLE:高级工程师"}}},
        {"escaped anew", {{2, "a,b;c\\d"}}, {{7, "TITLE:a\\,b\\;c\\\\d"}}},
        {"e-mail changed, parameters kept",
         {{7, "new@example.cn"}},
         {{5, "EMAIL;TYPE=INTERNET,pref:new@example.cn"}}},
        {"telephone changed, group kept", {{6, "138"}}, {{2, "item1.TEL;TYPE=CELL:138"}}},
        {"telephone emptied: dropped, its label kept", {{6, ""}}, {{2, ""}}},
        {"unit: the first component only", {{3, "乙公司"}}, {{6, "ORG:乙公司;研发部"}}},
        {"address: the street, LABEL dropped, the country it never showed kept",
         {{4, "上海市某路2号"}},
         {{8, "ADR;TYPE=HOME:;;上海市某路2号;;;;中国"}}},
        {"QQ changed in both properties",
         {{5, "67890"}},
         {{9, "X-QQ:67890"}, {10, "IMPP;X-SERVICE-TYPE=QQ:qq:67890"}}},
        {"QQ emptied in both", {{5, ""}}, {{9, ""}, {10, ""}}},
        {"name into FN and N", {{1, "张小三"}}, {{0, "FN:张小三"}, {1, "N:张;小三;;;"}}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        // Starts again from the unchanged fields, so no case sees the edit of an earlier one.
        Fields record = phoneFields;
        for (const auto& [number, text] : one.record) {
            // Field numbers start at 1 and array positions at 0: field 2, the title, is
            // `record[1]`.
            record[static_cast<std::size_t>(number - 1)] = text;
        }
        // There is no PRODID here, although `appendVCard` writes one for a record without a stored
        // card.
        std::vector<std::string> expected = {"BEGIN:VCARD", "VERSION:3.0"};
        for (std::size_t k = 0; k < phoneCard.size(); ++k) {
            // A property has three outcomes: not listed means it stays as it came, a text means it
            // is replaced, and an empty text means it is gone from the export. Emptying the
            // telephone drops property 2 but still expects the X-ABLABEL at 3.
            const auto line = one.lines.find(k);
            // Applies only while the address is unchanged. In the case that edits it, property 8
            // is listed and the expected result is a single ADR line, since the old label no
            // longer describes the address.
            if (line == one.lines.end() && k == 8) {
                // 3.0 has no LABEL parameter, but a LABEL of its own.
                expected.push_back("ADR;TYPE=HOME:;;某路1号;海淀区;北京市;;中国");
                expected.push_back("LABEL;TYPE=HOME:北京市海淀区某路1号");
            } else if (line == one.lines.end()) {
                expected.push_back(phoneCard[k]);
            } else if (!line->second.empty()) {
                expected.push_back(line->second);
            }
        }
        expected.push_back("END:VCARD");
        EXPECT_EQ(exported(card, record), expected);
    }
}

TEST(WholeCardTest, ShortenedNewAndMissingFields) {
    // 83 characters, more than the address field holds, so the record can keep only the beginning
    // while the card keeps the whole.
    const std::string longAddress =
        "1234 Long Boulevard of the Western Hills, Suite 5678, Springfield Heights, IL 62704";
    // With its prefix and three escaped commas this line has 102 bytes, so the export has to fold
    // it and `exported` has to join it again.
    const std::string label = "LABEL;TYPE=WORK:" + vcardEscaped(longAddress);
    // Found by N only, an address from a LABEL, no e-mail.
    const ContactCard card =
        cardOf({"N:Smith;Anna;;;", label, "TEL:1", "NOTE:x"}, {0, -1, -1, 1, -1, 2, -1},
               {"Anna Smith", "", "", longAddress, "", "1", ""});
    // Makes sure the address really was cut, from 83 to 60 bytes. Without that, the expectations
    // below would pass without testing a shortened field.
    ASSERT_EQ(card.fields[3].size(), 60u);
    // The record holds the shortened address, just as the stored card remembers it. That equality
    // is how the export knows the field was not edited and may write the full LABEL. The missing
    // FN is made from the name field.
    const Fields record = card.fields;
    EXPECT_EQ(exported(card, record),
              (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0", "FN:Anna Smith",
                                        "N:Smith;Anna;;;", label, "TEL:1", "NOTE:x", "END:VCARD"}));
    // The CSV row gives the whole value too, and a changed field its new text.
    EXPECT_EQ(csvRow(card, record), "Anna Smith,,,\"" + longAddress + "\",,1,\r\n");
    Fields changed = record;
    // The name came from N, so its change rewrites N as "Jones;Anna" besides giving the new FN.
    // The e-mail has no source property, so it is added after FN, ahead of the stored properties.
    changed[0] = "Anna Jones";
    changed[3] = "新地址";
    changed[6] = "anna@example.com";
    EXPECT_EQ(exported(card, changed),
              (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0", "FN:Anna Jones",
                                        "EMAIL;TYPE=INTERNET:anna@example.com", "N:Jones;Anna;;;",
                                        "LABEL;TYPE=WORK:新地址", "TEL:1", "NOTE:x", "END:VCARD"}));
    // The new address replaces the long one completely, and having no comma it needs no quotes.
    EXPECT_EQ(csvRow(card, changed), "Anna Jones,,,新地址,,1,anna@example.com\r\n");
}

// A CSV row's card holds only the columns no field took: the fields come first, as ours, so that
// reading the export again takes the same telephone.
TEST(WholeCardTest, ACsvRowsCardGetsTheFieldsFirst) {
    // No field has a source here: the name, telephone and e-mail are in the record alone, and the
    // stored properties are extras.
    const ContactCard card =
        cardOf({"TEL:010-2222", "NOTE:老同学", "X-部门:销售"}, {-1, -1, -1, -1, -1, -1, -1},
               {"李四", "", "", "", "", "139", "ls@example.cn"});
    // The record's 139 must precede the stored 010-2222, because a reader takes the first
    // telephone for the field. The N made here carries the whole name in its first component,
    // without splitting it.
    EXPECT_EQ(
        exported(card, card.fields),
        (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0", "FN:李四", "N:李四;;;;",
                                  "TEL;TYPE=CELL:139", "EMAIL;TYPE=INTERNET:ls@example.cn",
                                  "TEL:010-2222", "NOTE:老同学", "X-部门:销售", "END:VCARD"}));
}

TEST(WholeCardTest, Version4KeepsThePropertiesInItsOwnForms) {
    // One property for each kind of conversion: a plain number, a number that is already a URI, an
    // inline picture, and a LABEL with no ADR beside it to become a parameter of.
    const ContactCard card =
        cardOf({"FN:王五", "TEL;TYPE=CELL:139", "TEL;VALUE=uri:tel:+86-10-5555",
                "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ", "LABEL:某地"},
               {0, -1, -1, -1, -1, 1, -1}, {"王五", "", "", "", "", "139", ""});
    EXPECT_EQ(exported(card, card.fields, VCardVersion::v40),
              (std::vector<std::string>{
                  "BEGIN:VCARD", "VERSION:4.0", "FN:王五", "TEL;VALUE=text;TYPE=CELL:139",
                  "TEL;VALUE=uri:tel:+86-10-5555", "PHOTO:data:image/jpeg;base64,/9j/4AAQ",
                  "LABEL:某地", "END:VCARD"}));
    // A tel: URI given a new text is a text.
    const ContactCard uri =
        cardOf({"FN:王五", "TEL;VALUE=uri;TYPE=home:tel:+86-10-5555"}, {0, -1, -1, -1, -1, 1, -1},
               {"王五", "", "", "", "", "+86-10-5555", ""});
    Fields record = uri.fields;
    // The field shows the number without "tel:", and the new text is no URI. VALUE=uri must
    // therefore go: 3.0 then needs no VALUE, while 4.0 states VALUE=text.
    record[5] = "010 6666";
    // Index 3 is the first line after BEGIN, VERSION and FN.
    EXPECT_EQ(exported(uri, record)[3], "TEL;TYPE=home:010 6666");
    EXPECT_EQ(exported(uri, record, VCardVersion::v40)[3], "TEL;VALUE=text;TYPE=home:010 6666");
}

// An edit replaces what the field showed and keeps what it never did.
TEST(WholeCardTest, AnEditedAddressKeepsWhatTheFieldNeverShowed) {
    // The new text goes whole into the street component. Other components that the old field
    // showed are cleared, or the old city would stand beside the new street; those it did not show
    // stay. In the first case 北京 was shown and goes, while 100022 and 中国 were not and remain. In
    // the last, the label showed only Springfield and IL, so the PO box, the postal code and the
    // country survive.
    const struct {
        const char* label;
        std::string adr;
        std::string shown;  // what the reader made of it
        std::string expected;
    } cases[] = {
        {"postal code and China kept, group and parameters too",
         "item1.ADR;TYPE=WORK;TYPE=PREF:;;朝阳区建国路88号;北京;北京;100022;中国",
         "北京朝阳区建国路88号", "item1.ADR;TYPE=WORK;TYPE=PREF:;;Shanghai Road 1;;;100022;中国"},
        {"a Western address shows every part", "ADR:PO Box 12;;1 Main St;Springfield;IL;62701;USA",
         "1 Main St, PO Box 12, Springfield, IL, 62701, USA", "ADR:;;Shanghai Road 1;;;;"},
        {"a label shown in its place: what it left out stays",
         "ADR;LABEL=\"Springfield, IL\":PO Box 7;;2 Elm St;Springfield;IL;62701;USA",
         "Springfield, IL", "ADR:PO Box 7;;Shanghai Road 1;;;62701;USA"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        const ContactCard card = cardOf({"FN:王五", one.adr}, {0, -1, -1, 1, -1, -1, -1},
                                        {"王五", "", "", one.shown, "", "", ""});
        Fields record = card.fields;
        // Differs from the shown text in every case, so the export must treat the address as
        // edited.
        record[3] = "Shanghai Road 1";
        EXPECT_EQ(exported(card, record)[3], one.expected);
    }
}

// An address shown from its LABEL: the edit reaches the ADR beside it, which most readers show.
TEST(WholeCardTest, AnEditedAddressReachesItsLabelAndItsAdr) {
    // The address source is property 2, the LABEL, whose line break the field shows as a space.
    // The ADR that belongs to it is the one with the same TYPE, work; the home address must stay
    // untouched.
    const ContactCard card = cardOf(
        {"FN:王五", "ADR;TYPE=work:;;1 Main Street;Springfield;IL;62701;USA",
         "LABEL;TYPE=work:1 Main St\\nSpringfield\\, IL", "ADR;TYPE=home:;;2 Elm St;;;;"},
        {0, -1, -1, 2, -1, -1, -1}, {"王五", "", "", "1 Main St Springfield, IL", "", "", ""});
    Fields record = card.fields;
    record[3] = "Shanghai Road 1";
    // The label showed Springfield and IL, so the ADR loses them, but it keeps 62701 and USA,
    // which the label left out.
    EXPECT_EQ(
        exported(card, record),
        (std::vector<std::string>{
            "BEGIN:VCARD", "VERSION:3.0", "FN:王五", "ADR;TYPE=work:;;Shanghai Road 1;;;62701;USA",
            "LABEL;TYPE=work:Shanghai Road 1", "ADR;TYPE=home:;;2 Elm St;;;;", "END:VCARD"}));
    // 4.0 has no LABEL property: the label is its ADR's parameter.
    EXPECT_EQ(
        exported(card, card.fields, VCardVersion::v40),
        (std::vector<std::string>{
            "BEGIN:VCARD", "VERSION:4.0", "FN:王五",
            "ADR;TYPE=work;LABEL=\"1 Main St^nSpringfield, IL\":;;1 Main Street;Springfield;IL;"
            "62701;USA",
            "ADR;TYPE=home:;;2 Elm St;;;;", "END:VCARD"}));
    // Emptying the field removes the whole address: the LABEL and its work ADR both go, including
    // the postal code and country that an edit would have kept.
    record[3] = "";
    EXPECT_EQ(exported(card, record),
              (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0", "FN:王五",
                                        "ADR;TYPE=home:;;2 Elm St;;;;", "END:VCARD"}));
}

TEST(WholeCardTest, ARenameReachesN) {
    // Besides FN and N, the card says in four places how the old name is read or sorted: the
    // SORT-AS parameter, SORT-STRING and the two phonetic names.
    const std::vector<std::string> lines = {"FN;SORT-AS=lilei:李雷",   "N:李;雷;;;",
                                            "SORT-STRING:lilei",       "X-PHONETIC-FIRST-NAME:lei",
                                            "X-PHONETIC-LAST-NAME:li", "TEL:1"};
    const ContactCard card =
        cardOf(lines, {0, -1, -1, -1, -1, 5, -1}, {"李雷", "", "", "", "", "1", ""});
    // How a new name is split into family and given name. With a comma, the part before it is the
    // family name. Latin words take the last as the family name, so "Li Lei" gives "Lei;Li". A
    // Chinese name takes its first character, or two for a compound surname such as 欧阳, and a
    // space in it marks the split. A single word fills the family component alone.
    const struct {
        const char* name;
        const char* n;
    } cases[] = {
        {"Li Lei", "N:Lei;Li;;;"},
        {"Anna Maria Smith", "N:Smith;Anna Maria;;;"},
        {"欧阳娜娜", "N:欧阳;娜娜;;;"},
        {"司马光", "N:司马;光;;;"},
        {"韩梅梅", "N:韩;梅梅;;;"},
        {"Madonna", "N:Madonna;;;;"},
        {"a;b", "N:a\\;b;;;;"},
        {"李 雷", "N:李;雷;;;"},
        {"Smith, Anna", "N:Smith;Anna;;;"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        Fields record = card.fields;
        record[0] = one.name;
        // All four readings of the old name are expected to be gone, since they would sort or
        // pronounce the new name wrongly. The semicolon in "a;b" is escaped, or it would count as
        // a component separator.
        EXPECT_EQ(exported(card, record), (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0",
                                                                    "FN:" + vcardEscaped(one.name),
                                                                    one.n, "TEL:1", "END:VCARD"}));
    }
    // Unchanged, the reading stays; a card named by FN alone gets an N.
    EXPECT_EQ(exported(card, card.fields).size(), lines.size() + 3);
    // The same name without any N, to see whether a rename creates one.
    const ContactCard fnOnly =
        cardOf({"FN:李雷", "TEL:1"}, {0, -1, -1, -1, -1, 1, -1}, {"李雷", "", "", "", "", "1", ""});
    Fields record = fnOnly.fields;
    record[0] = "韩梅梅";
    // The new N is split like a rewritten one and stands before FN.
    EXPECT_EQ(exported(fnOnly, record),
              (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0", "N:韩;梅梅;;;", "FN:韩梅梅",
                                        "TEL:1", "END:VCARD"}));
}

// What each version reads otherwise, written in its own forms; a parameter quoted by its rules.
TEST(WholeCardTest, EachVersionGetsItsOwnForms) {
    // Each stored line is exported unedited in both versions. "^n" and "^'" are the parameter
    // escapes for a line break and a double quote. 3.0 has no such escapes, so the quote becomes a
    // single one, while 4.0 writes a plain caret as "^^". PREF=1 turns into TYPE=pref for 3.0 and
    // back again for 4.0, and PID and ALTID are left out of 3.0.
    const struct {
        const char* stored;
        // The property's own line. The LABEL that an ADR also yields in 3.0 is checked separately
        // below.
        const char* v30;
        std::vector<std::string> v40;  // empty: as stored
    } cases[] = {
        {"TEL;VALUE=uri;TYPE=work:tel:+1-555-0100;ext=42", "TEL;TYPE=work:+1-555-0100 ext. 42", {}},
        {"TEL:tel:+86%2010", "TEL:+86 10", {}},
        {"TEL;VALUE=text;TYPE=cell:139", "TEL;TYPE=cell:139", {}},
        {"TEL;TYPE=HOME:010", "TEL;TYPE=HOME:010", {"TEL;VALUE=text;TYPE=HOME:010"}},
        {"PHOTO:data:image/jpeg;base64,/9j/4AAQ", "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ", {}},
        {"LOGO;ENCODING=b;TYPE=PNG:iVBOR",
         "LOGO;ENCODING=b;TYPE=PNG:iVBOR",
         {"LOGO:data:image/png;base64,iVBOR"}},
        {"PHOTO;MEDIATYPE=image/png:https://example.org/a.png",
         "PHOTO;VALUE=uri;TYPE=PNG:https://example.org/a.png",
         {}},
        {"EMAIL;PREF=1;PID=1.1,2.1;ALTID=1:a@example.org", "EMAIL;TYPE=pref:a@example.org", {}},
        {"EMAIL;TYPE=INTERNET,pref:a@example.org",
         "EMAIL;TYPE=INTERNET,pref:a@example.org",
         {"EMAIL;TYPE=INTERNET;PREF=1:a@example.org"}},
        {"ADR;TYPE=work;LABEL=\"1 George St\nSydney, 2000\":;;1 George St;Sydney;;2000;",
         "ADR;TYPE=work:;;1 George St;Sydney;;2000;",
         {"ADR;TYPE=work;LABEL=\"1 George St^nSydney, 2000\":;;1 George St;Sydney;;2000;"}},
        {"X-NOTE;X-PLACE=\"Sydney, 2000\";X-P=a^b:x",
         "X-NOTE;X-PLACE=\"Sydney, 2000\";X-P=a^b:x",
         {"X-NOTE;X-PLACE=\"Sydney, 2000\";X-P=a^^b:x"}},
        {"X-SAID;X-P=\"he ^'hi^'\":x", "X-SAID;X-P=\"he 'hi'\":x", {"X-SAID;X-P=\"he ^'hi^'\":x"}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.stored);
        // Only the name has a source and the other fields are empty, so the property under test is
        // neither edited nor joined by added ones.
        const ContactCard card = cardOf({"FN:王五", one.stored}, {0, -1, -1, -1, -1, -1, -1},
                                        {"王五", "", "", "", "", "", ""});
        std::vector<std::string> v30 = exported(card, card.fields);
        // Drops END:VCARD, so that `back()` below is the last property of the card.
        v30.pop_back();
        // Skips BEGIN, VERSION and FN.
        EXPECT_EQ(std::vector<std::string>(v30.begin() + 3, v30.end()).front(), one.v30);
        if (std::string_view(one.stored).starts_with("ADR")) {
            EXPECT_EQ(v30.back(), "LABEL;TYPE=work:1 George St\\nSydney\\, 2000");
        }
        std::vector<std::string> v40 = exported(card, card.fields, VCardVersion::v40);
        // Compares everything between FN and END, so an extra line in 4.0 fails as well.
        EXPECT_EQ(std::vector<std::string>(v40.begin() + 3, v40.end() - 1),
                  one.v40.empty() ? std::vector<std::string>{one.stored} : one.v40);
    }
}

TEST(WholeCardTest, StoredTextsComeBackWhole) {
    ContactCard card;
    // Set directly and not parsed, to hold what is hard to store in lines: separators inside
    // parameter values, a parameter with neither name nor value, control and non-UTF-8 bytes, and
    // a value that reads like the end of the card.
    card.whole.properties = {
        {"item2", "X-ODD", {{"X-P", "a;b:c\"d^e"}, {"TYPE", "x,y"}, {"", ""}}, "v\tw\\,\xFF\x01"},
        {"", "NOTE", {}, ""},
        {"", "X-NESTED", {}, "END:VCARD"},
        {"", "FN", {}, "制表\t符"},
    };
    // A real tab and the two characters "\t" both occur. The derived text separates its cells by
    // tabs, so the two must be escaped differently to come back distinct.
    card.fields = {"制表\t符", "\t前导", "a\\tb", "", "\xFF\xFE", "", ""};
    card.whole.sources[0].property = 3;
    card.whole.sources[1].property = 1;
    // A source can also carry the full text of a shortened field, here with a tab and a final
    // backslash that must survive.
    card.whole.sources[2] = {0, "a\\tb 全部\t的值\\"};
    const contacts::StoredCard stored = storedCardOf(card);
    ASSERT_FALSE(stored.empty());
    WholeCard whole;
    Fields derived;
    ASSERT_TRUE(wholeCardOf(stored.vcard, stored.derived, whole, derived))
        << stored.vcard << stored.derived;
    ASSERT_EQ(whole.properties.size(), card.whole.properties.size());
    for (std::size_t k = 0; k < whole.properties.size(); ++k) {
        const CardProperty& a = whole.properties[k];
        // Compared part by part and in order, because the sources refer to properties by position.
        const CardProperty& b = card.whole.properties[k];
        EXPECT_EQ(std::tie(a.group, a.name, a.parameters, a.value),
                  std::tie(b.group, b.name, b.parameters, b.value));
    }
    EXPECT_EQ(derived, card.fields);
    for (std::size_t k = 0; k < derived.size(); ++k) {
        EXPECT_EQ(whole.sources[k].property, card.whole.sources[k].property);
        EXPECT_EQ(whole.sources[k].whole, card.whole.sources[k].whole);
    }
    // Each text is one property, one field a line.
    EXPECT_EQ(std::count(stored.vcard.begin(), stored.vcard.end(), '\n'), 7);
    // One tag line and seven field lines. Line breaks within values would raise the count if they
    // were not escaped.
    EXPECT_EQ(std::count(stored.derived.begin(), stored.derived.end(), '\n'), 8);
}

TEST(WholeCardTest, TheRecordAloneKeepsNothingBeside) {
    // Every value fits its field, so nothing is cut and the record alone can reproduce the card.
    const Fields fields = {"赵六", "经理", "", "某路", "", "139", "z@example.cn"};
    for (const VCardVersion version : {VCardVersion::v30, VCardVersion::v40}) {
        ContactCard ours;
        ours.ours = true;
        ours.fields = fields;
        // Put first so that the copy below, which stands for another program's card, can remove it
        // with `begin()`.
        ours.whole.properties.push_back({"", "PRODID", {}, std::string(ownProductId)});
        // The writer puts QQ, field 5, after the telephone and e-mail, so this order has to match
        // for the card to be recognised as our own.
        for (const int field : {1, 2, 3, 4, 6, 7, 5}) {
            appendOwnProperties(ours.whole.properties, field,
                                fields[static_cast<std::size_t>(field - 1)], version);
        }
        EXPECT_TRUE(storedCardOf(ours).empty());
        // Another program's card of the same form is kept: exported in the other version it
        // would come back otherwise.
        ContactCard another = ours;
        another.ours = false;
        another.whole.properties.erase(another.whole.properties.begin());
        EXPECT_FALSE(storedCardOf(another).empty());
        ContactCard more = ours;
        // A single property beyond the record's own is enough to need storing, even in a card
        // marked as ours.
        more.whole.properties.push_back(property("NOTE:多一项"));
        EXPECT_FALSE(storedCardOf(more).empty());
        ContactCard edited = ours;
        // Index 3 follows PRODID, FN and N. The title field still has its old text, so the
        // property no longer matches what would be written from the record.
        edited.whole.properties[3].value += " 兼秘书";  // a TITLE edited by hand
        EXPECT_FALSE(storedCardOf(edited).empty());
    }
    // A row without any properties: the fields say everything, so nothing is stored until one of
    // them has to be cut.
    ContactCard row;
    row.fields = fields;
    EXPECT_TRUE(storedCardOf(row).empty());
    // One byte more than the 60 an address keeps. The full text then exists only in the card,
    // which must be stored.
    row.fields[3] = std::string(61, 'a');
    shortenFields(row);
    EXPECT_FALSE(storedCardOf(row).empty());
}

// What appendOwnProperties says our writer writes is what it writes.
TEST(WholeCardTest, OwnPropertiesAreWhatTheWriterWrites) {
    // A full record, one that needs escaping and has most fields empty, and one with nothing at
    // all, where the two sides must agree on which properties to leave out.
    const Fields cards[] = {
        {"赵六", "经理", "某公司", "某路", "10001", "139", "z@example.cn"},
        {"a,b;c\\d", "", "", "", "", "", ""},
        {"", "", "", "", "", "", ""},
    };
    for (const Fields& fields : cards) {
        for (const VCardVersion version : {VCardVersion::v30, VCardVersion::v40}) {
            std::vector<CardProperty> own;
            // Same order as in the test above. The result is compared byte for byte, so another
            // order would fail.
            for (const int field : {1, 2, 3, 4, 6, 7, 5}) {
                appendOwnProperties(own, field, fields[static_cast<std::size_t>(field - 1)],
                                    version);
            }
            const std::array<std::string_view, 7> views = {
                fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
            std::string out;
            appendVCard(out, views, version);
            std::vector<std::string> lines;
            for (const CardProperty& one : own) {
                lines.push_back(propertyLine(one) + "\r\n");
            }
            std::string expected =
                std::string("BEGIN:VCARD\r\n") +
                (version == VCardVersion::v40 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n") +
                "PRODID:" + std::string(ownProductId) + "\r\n";
            for (const std::string& line : lines) {
                expected += line;
            }
            EXPECT_EQ(out, expected + "END:VCARD\r\n");
        }
    }
}

TEST(WholeCardTest, DamagedTextsAreRefusedAndTheRecordWrittenAlone) {
    const ContactCard card = cardOf(phoneCard, phoneSources, phoneFields);
    const contacts::StoredCard good = storedCardOf(card);
    // Replaces the first occurrence in a copy. A pattern that is not found fails the test, since
    // the case would otherwise run on an undamaged text.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // One kind of damage per case, with the other text left whole. The patterns begin with "\n" to
    // hit the start of a field's line: "\n1\t0\t" is field 1 coming from property 0. Index 14 is
    // the first invalid one, as the card's 14 properties end at 13.
    const struct {
        const char* label;
        std::string vcard;
        std::string derived;
    } cases[] = {
        {"another tag", good.vcard, replaced(good.derived, "lingkabu-derived 1", "lingkabu 9")},
        {"a field missing", good.vcard, good.derived.substr(0, good.derived.rfind("7\t"))},
        {"no last line end", good.vcard, good.derived.substr(0, good.derived.size() - 1)},
        {"property out of range", good.vcard, replaced(good.derived, "\n1\t0\t", "\n1\t14\t")},
        {"property not a number", good.vcard, replaced(good.derived, "\n1\t0\t", "\n1\tx\t")},
        {"fields out of order", good.vcard, replaced(good.derived, "\n2\t", "\n3\t")},
        {"an unknown escape", good.vcard, replaced(good.derived, "张三", "张\\q三")},
        {"a cell too many", good.vcard, replaced(good.derived, "张三", "张\t三\t多")},
        {"an empty derived text", good.vcard, ""},
        {"no END", good.vcard.substr(0, good.vcard.rfind("END:VCARD")), good.derived},
        {"no VERSION", replaced(good.vcard, "VERSION:3.0\r\n", ""), good.derived},
        {"a line without a colon", replaced(good.vcard, "BDAY:", "BDAY"), good.derived},
        {"an open quote", replaced(good.vcard, "TYPE=WORK", "TYPE=\"WORK"), good.derived},
        {"a parameter without =", replaced(good.vcard, "TYPE=WORK", "WORK"), good.derived},
        {"LF line ends", replaced(good.vcard, "FN:张三\r\n", "FN:张三\n"), good.derived},
    };
    std::string alone;
    const std::array<std::string_view, 7> views = {phoneFields[0], phoneFields[1], phoneFields[2],
                                                   phoneFields[3], phoneFields[4], phoneFields[5],
                                                   phoneFields[6]};
    // What a refused card must fall back to: the record written by itself, with nothing taken from
    // the damaged text.
    appendVCard(alone, views, VCardVersion::v30);
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        WholeCard whole;
        Fields derived;
        EXPECT_FALSE(wholeCardOf(one.vcard, one.derived, whole, derived));
        std::string out;
        appendRecordVCard(out, views, one.vcard, one.derived, VCardVersion::v30);
        EXPECT_EQ(out, alone);
    }
    // Truncated anywhere, neither text crashes or is taken.
    for (std::size_t cut = 0; cut < good.derived.size(); ++cut) {
        // Takes every proper prefix, from the empty text to the one that lacks just the final line
        // end.
        WholeCard whole;
        Fields derived;
        EXPECT_FALSE(wholeCardOf(good.vcard, good.derived.substr(0, cut), whole, derived)) << cut;
    }
    for (std::size_t cut = 0; cut < good.vcard.size(); ++cut) {
        // The longest cut still ends in "END:VCARD\r", which has to be refused like the rest.
        WholeCard whole;
        Fields derived;
        EXPECT_FALSE(wholeCardOf(good.vcard.substr(0, cut), good.derived, whole, derived)) << cut;
    }
}

// Bytes changed at random in either text: refused or taken, the export is always a whole card.
TEST(WholeCardTest, RandomlyDamagedTextsNeverBreakTheExport) {
    const contacts::StoredCard good = storedCardOf(cardOf(phoneCard, phoneSources, phoneFields));
    // Just the name is filled. Whenever a damaged card is still taken, its other fields count as
    // emptied, so the code that drops properties runs on damaged input too.
    const std::array<std::string_view, 7> views = {phoneFields[0], "", "", "", "", "", ""};
    // A fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(22);
    // Mostly the separators, quotes and digits that the two formats depend on, plus a byte that
    // starts a multi-byte character and breaks the encoding when it stands alone.
    const std::string bytes = "\t\r\n\\;:\"^=.-0123456789x\xE5";
    for (int round = 0; round < 20000; ++round) {
        std::string vcard = good.vcard;
        std::string derived = good.derived;
        // Even rounds damage the card text and odd ones the derived text, with one to three
        // changes each. As 2 and 3 share no factor, both texts get every number of changes.
        std::string& text = round % 2 == 0 ? vcard : derived;
        for (int change = 0; change < 1 + round % 3; ++change) {
            // Taken anew for each change, because an insertion or deletion has altered the size.
            // At most three bytes are ever removed, so the text cannot become empty.
            const std::size_t at = random() % text.size();
            const char c = bytes[random() % bytes.size()];
            switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(at, 1, c);
                    break;
                default:
                    text.erase(at, 1);
            }
        }
        std::string out;
        appendRecordVCard(out, views, vcard, derived, VCardVersion::v40);
        // Holds for both outcomes, a card that was taken and the record written alone. It stops at
        // the first failure and prints that output.
        ASSERT_TRUE(out.starts_with("BEGIN:VCARD\r\n") && out.ends_with("END:VCARD\r\n")) << out;
        out.clear();
        appendRecordCsvRow(out, views, vcard, derived);
        ASSERT_TRUE(out.ends_with("\r\n"));
    }
}

TEST(WholeCardTest, KeptAsideNamesWhatTheFieldsDoNotShow) {
    // Names the second telephone, note, birthday and agent. The IMPP repeats the QQ number already
    // shown and the label texts only describe other properties, so neither is listed.
    EXPECT_EQ(keptAside(cardOf(phoneCard, phoneSources, phoneFields).whole),
              (std::vector<std::string>{"第二个电话", "备注", "生日", "代理人"}));
    // UID, REV and PRODID are not reported, nor is the ADR that matches the LABEL the address came
    // from. The second telephone has a name of its own and the third is simply another one. IMPP
    // counts here because its 6 differs from the 5 in X-QQ.
    const ContactCard more =
        cardOf({"FN:甲", "UID:1", "REV:2020", "PRODID:x", "LABEL:某路1号", "ADR:;;某路1号;;;;",
                "ADR;TYPE=WORK:;;另一条路;;;;", "TEL:1", "TEL:2", "TEL:3", "EMAIL:a@b", "EMAIL:c@d",
                "PHOTO;ENCODING=b:AA", "URL:http://x", "NICKNAME:小甲", "X-QQ:5", "IMPP:qq:6",
                "X-FOO:bar"},
               {0, -1, -1, 4, 15, 7, 10}, {"甲", "", "", "某路1号", "5", "1", "a@b"});
    EXPECT_EQ(keptAside(more.whole),
              (std::vector<std::string>{"另一个地址", "第二个电话", "另一个电话", "另一个邮箱",
                                        "照片", "网址", "昵称", "另一个QQ号", "其他信息"}));
    EXPECT_TRUE(keptAside(WholeCard{}).empty());
}

}  // namespace
