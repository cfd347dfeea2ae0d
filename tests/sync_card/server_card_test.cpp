// The server's card read as the import reads a file, and the upload: the fields laid over the
// card as last synced, every other property going back as it came, and exactly one UID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "formats/input_file.h"
#include "formats/stored_card.h"
#include "formats/vcard_reader.h"
#include "formats/whole_card.h"
#include "sync/server_card.h"

namespace {

using namespace cardsync;
using contacts::ContactField;

// A photo of many folded lines, as a phone writes it.
std::string foldedPhoto() {
    // The index steps by 7 through the 64 letters of base64. As 7 shares no factor with 64, each
    // letter comes up once before the first one returns.
    std::string base64;
    for (int k = 0; k < 900; ++k) {
        base64 += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(k * 7) % 64];
    }
    std::string line = "PHOTO;ENCODING=b;TYPE=JPEG:" + base64;
    // The first line takes 75 characters, each later one a space and up to 74 more, so none passes
    // 75. The whole is 27 + 900 = 927 characters: 75, then eleven pieces of 74, then one of 38.
    std::string folded = line.substr(0, 75);
    for (std::size_t at = 75; at < line.size(); at += 74) {
        folded += "\r\n " + line.substr(at, 74);
    }
    return folded + "\r\n";
}

// Another program's card: more than the seven fields, a group, an X- property with a parameter.
const std::string phoneCard =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "PRODID:-//Example Phone//Contacts 9.1//EN\r\n"
    "UID:4b1c2d3e-phone-0001\r\n"
    "N:张;三;;;\r\n"
    "FN:张三\r\n"
    "ORG:甲公司;研发部\r\n"
    "TITLE:工程师\r\n"
    "TEL;TYPE=CELL:139 0000 0000\r\n"
    "TEL;TYPE=WORK,VOICE:010-1234 5678\r\n"
    "item1.EMAIL;TYPE=INTERNET:zs@example.cn\r\n"
    "item1.X-ABLABEL:工作\r\n"
    "ADR;TYPE=HOME:;;某路1号;海淀区;北京市;100000;中国\r\n"
    "X-QQ:12345\r\n"
    "BDAY:1990-05-17\r\n"
    "NOTE:第一行\\n第二行\\, 带逗号\\; 和分号\r\n"
    "CATEGORIES:同事,朋友\r\n"
    "X-ANYTHING;PARAM=x:某值\\;另一值\r\n" +
    foldedPhoto() +
    "REV:2026-12-01T08:00:00Z\r\n"
    "END:VCARD\r\n";

// The card's properties as the reader takes them apart, one line each.
std::vector<std::string> propertiesOf(const std::string& vcard) {
    // Two cards are compared through these lines rather than byte by byte, so a different folding
    // of the same property makes no difference. VERSION is not among the lines, which is why the
    // expected lists below leave it out.
    exchange::InputText text{vcard};
    std::vector<std::string> lines;
    int cards = 0;
    exchange::readVCards(text, "test", [&](exchange::ContactCard&& card) {
        ++cards;
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a lambda that returns
        // bool and a helper that returns a vector cannot do. A bad card is therefore reported and
        // the lines read so far still come back.
        EXPECT_EQ(card.problem, "");
        for (const exchange::CardProperty& property : card.whole.properties) {
            lines.push_back(exchange::propertyLine(property));
        }
        return true;
    });
    EXPECT_EQ(cards, 1) << vcard;
    return lines;
}

// The property's name without its group and parameters: "item1.EMAIL;TYPE=INTERNET:x" is cut at
// the first ';' to "item1.EMAIL", then after the last '.' to "EMAIL". With no group rfind gives
// npos, and npos + 1 is 0, so the whole name stays.
std::string nameOf(const std::string& line) {
    std::string name = line.substr(0, line.find_first_of(";:"));
    return name.substr(name.rfind('.') + 1);
}

// The frame of an upload and its line lengths. The length is counted in bytes without the CRLF, so
// a Chinese character counts as three. The loop ends after the last CRLF, and ends_with has
// already shown that nothing follows it.
void expectFolded(const std::string& body) {
    EXPECT_TRUE(body.starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\n")) << body;
    EXPECT_TRUE(body.ends_with("END:VCARD\r\n")) << body;
    for (std::size_t start = 0, end; (end = body.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_LE(end - start, 75u);
    }
}

TEST(ReadServerCard, TakesTheFieldsStoredCardAndUid) {
    // The card has two TEL lines, and the field takes the first, the mobile number. Fields are
    // numbered from 1 and the array from 0, hence the "- 1" here and below.
    const ServerCard card = readServerCard(phoneCard);
    ASSERT_EQ(card.problem, "");
    EXPECT_EQ(card.uid, "4b1c2d3e-phone-0001");
    EXPECT_EQ(card.fields[ContactField::fieldName - 1], "张三");
    EXPECT_EQ(card.fields[ContactField::fieldTelephone - 1], "139 0000 0000");
    EXPECT_EQ(card.fields[ContactField::fieldEmail - 1], "zs@example.cn");
    EXPECT_FALSE(card.stored.empty());
}

TEST(ReadServerCard, ReadsEachVersion) {
    // The bare CELL and the quoted-printable N are 2.1's own forms. The bytes E6 9D 8E are 李 and
    // E5 9B 9B are 四, and with no FN in the card the name is put together from N, family name
    // first.
    const ServerCard v21 = readServerCard(
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=9D=8E;=E5="
        "9B=9B\r\nTEL;CELL:138 1111 2222\r\nUID:v21-card\r\nEND:VCARD\r\n");
    ASSERT_EQ(v21.problem, "");
    EXPECT_EQ(v21.fields[ContactField::fieldName - 1], "李四");
    EXPECT_EQ(v21.fields[ContactField::fieldTelephone - 1], "138 1111 2222");
    EXPECT_EQ(v21.uid, "v21-card");

    // A byte order mark and LF line ends, as some servers send.
    const ServerCard v40 = readServerCard(
        "\xEF\xBB\xBF"
        "BEGIN:VCARD\nVERSION:4.0\nFN:王五\nTEL;VALUE=uri:tel:+86-10-1234\n"
        "UID:urn:uuid:0d5a7c1e-0000-4000-8000-000000000001\nEND:VCARD\n");
    ASSERT_EQ(v40.problem, "");
    EXPECT_EQ(v40.fields[ContactField::fieldName - 1], "王五");
    EXPECT_EQ(v40.fields[ContactField::fieldTelephone - 1], "+86-10-1234");
    EXPECT_EQ(v40.uid, "urn:uuid:0d5a7c1e-0000-4000-8000-000000000001");

    // A card without a UID is still a good card: the uid is empty and no problem is set.
    const ServerCard noUid =
        readServerCard("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:赵六\r\nEND:VCARD\r\n");
    ASSERT_EQ(noUid.problem, "");
    EXPECT_EQ(noUid.uid, "");
}

TEST(ReadServerCard, RefusesWhatIsNotOneCard) {
    const std::string one = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:甲\r\nEND:VCARD\r\n";
    // Nothing at all, a web page, two cards in one text, a card cut off before its END, and a name
    // whose first byte, B7, cannot begin a UTF-8 character. Each must set a problem and leave the
    // first field empty, so that no half-read card is taken for a real one.
    for (const std::string& text : {
             std::string(), std::string("<html>503 Service Unavailable</html>"), one + one,
             std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:甲\r\n"),  // no END
             std::string(
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xB7\xE2\r\nEND:VCARD\r\n"),  // not UTF-8
         }) {
        const ServerCard card = readServerCard(text);
        EXPECT_NE(card.problem, "") << text;
        EXPECT_EQ(card.fields[0], "") << text;
    }
}

TEST(ReadServerCard, RefusesACardWithALineReadPast) {
    // The photo's folded lines have at most 75 characters, but joined they make 927. The limit of
    // 200 therefore bites on the unfolded line, and a card that lost its photo this way must not
    // pass as read.
    exchange::setLineLimitForTesting(200);
    const ServerCard card = readServerCard(phoneCard);
    // The limit outlasts the test. It is put back before the check, since the tests after this one
    // need the same photo read whole.
    exchange::setLineLimitForTesting(0);
    EXPECT_NE(card.problem, "");
}

TEST(UploadBody, UnchangedFieldsGiveEveryPropertyBack) {
    const ServerCard server = readServerCard(phoneCard);
    // The base is the card as last synced, and its own fields are laid over it unchanged. No
    // record's card is given, as the base alone must be enough to bring back the group, the
    // parameters, the X- properties and the photo.
    const std::string body = uploadBody(server.fields, phoneCard, {}, server.uid);
    expectFolded(body);
    EXPECT_EQ(propertiesOf(body), propertiesOf(phoneCard));
}

// Each field changed alone: its property carries the new value with its group and parameters,
// and every other property is as it came.
TEST(UploadBody, AChangedFieldChangesItsPropertyAlone) {
    struct Case {
        int field;
        std::string text;
        std::vector<std::string> properties;  // the properties that change, as their lines now
                                              // read
    };
    // A structured property changes in the parts its field shows: ORG keeps its department, and
    // the new address goes whole into the street part while district and city are emptied. The
    // comma in the new number is text, so it is written as "\,". The second TEL is not touched.
    const std::vector<Case> cases = {
        // A new name is N's too.
        {ContactField::fieldName, "张三丰", {"N:张;三丰;;;", "FN:张三丰"}},
        {ContactField::fieldPosition, "总工程师", {"TITLE:总工程师"}},
        {ContactField::fieldWorkUnit, "乙公司", {"ORG:乙公司;研发部"}},
        // The postal code and the country, which the field never showed, stay.
        {ContactField::fieldAddress,
         "上海市某路2号",
         {"ADR;TYPE=HOME:;;上海市某路2号;;;100000;中国"}},
        {ContactField::fieldQq, "67890", {"X-QQ:67890"}},
        {ContactField::fieldTelephone, "138 1111, 2222", {"TEL;TYPE=CELL:138 1111\\, 2222"}},
        {ContactField::fieldEmail, "san@example.cn", {"item1.EMAIL;TYPE=INTERNET:san@example.cn"}},
    };
    const ServerCard server = readServerCard(phoneCard);
    const std::vector<std::string> before = propertiesOf(phoneCard);
    for (const Case& c : cases) {
        contacts::SyncFields fields = server.fields;
        fields[static_cast<std::size_t>(c.field - 1)] = c.text;
        const std::string body = uploadBody(fields, phoneCard, {}, server.uid);
        expectFolded(body);
        const std::vector<std::string> after = propertiesOf(body);
        // ASSERT, because the loop below walks both lists with one index. Equal sizes also mean
        // that no property was added or dropped.
        ASSERT_EQ(after.size(), before.size()) << body;
        std::vector<std::string> changed;
        for (std::size_t k = 0; k < before.size(); ++k) {
            if (after[k] != before[k]) {
                // A property must keep its place as well as its name, so a changed line is
                // compared with the one that stood at the same position.
                EXPECT_EQ(nameOf(after[k]), nameOf(before[k]));
                changed.push_back(after[k]);
            }
        }
        EXPECT_EQ(changed, c.properties) << c.text;
        // The way back: the uploaded card, read again, gives exactly the fields it was made from.
        // Otherwise the next sync would see a change that nobody made.
        EXPECT_EQ(readServerCard(body).fields, fields) << body;
    }
}

TEST(UploadBody, GivesALongNameBackWhole) {
    // The name has 70 characters, but the field holds 60 of them, 180 of its 210 bytes. The upload
    // must recognise the shortened name as unchanged and leave FN alone, or the last ten
    // characters would be lost on the server.
    std::string name;
    for (int k = 0; k < 70; ++k) {
        name += "名";
    }
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name +
                             "\r\nTEL:139 0000 0000\r\nUID:long-name\r\nEND:VCARD\r\n";
    const ServerCard server = readServerCard(card);
    ASSERT_EQ(server.problem, "");
    EXPECT_EQ(server.fields[ContactField::fieldName - 1].size(), 60 * std::string("名").size());
    const std::string body = uploadBody(server.fields, card, {}, server.uid);
    EXPECT_EQ(propertiesOf(body), propertiesOf(card));
}

// The UID is made exactly the link's: replaced in place, added after VERSION (and a PRODID that
// follows it), never twice; escaped and folded like any text.
TEST(UploadBody, SetsExactlyTheUid) {
    const auto card = [](const std::string& lines) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
    };
    struct Case {
        std::string base;
        std::vector<std::string> properties;  // of the upload with the name 甲 and uid new-uid
    };
    // A UID already there keeps its group and parameters and gets the new value. Of two, the first
    // is replaced and the second dropped, with NOTE staying between them. Without one, the new
    // line goes in front of FN.
    const std::vector<Case> cases = {
        {card("FN:甲\r\nitem9.UID;X-P=1:old-uid\r\n"), {"FN:甲", "item9.UID;X-P=1:new-uid"}},
        {card("FN:甲\r\nUID:new-uid\r\n"), {"FN:甲", "UID:new-uid"}},
        {card("FN:甲\r\nUID:one\r\nNOTE:x\r\nUID:two\r\n"), {"FN:甲", "UID:new-uid", "NOTE:x"}},
        {card("FN:甲\r\nNOTE:x\r\n"), {"UID:new-uid", "FN:甲", "NOTE:x"}},
        {card("PRODID:-//Other//EN\r\nFN:甲\r\n"), {"PRODID:-//Other//EN", "UID:new-uid", "FN:甲"}},
        // Never on the server, no card of its own: ours, with the UID after our PRODID.
        {"", {"PRODID:" + std::string(exchange::ownProductId), "UID:new-uid", "FN:甲", "N:甲;;;;"}},
    };
    contacts::SyncFields fields;
    fields[ContactField::fieldName - 1] = "甲";
    for (const Case& c : cases) {
        const std::string body = uploadBody(fields, c.base, {}, "new-uid");
        expectFolded(body);
        EXPECT_EQ(propertiesOf(body), c.properties) << c.base;
    }
}

TEST(UploadBody, StartsFromTheRecordsOwnCardWhenNeverOnTheServer) {
    // The stored form of an imported card stands in for the server's text, which is empty here.
    // Everything beyond the fields has to come from it.
    const ServerCard imported = readServerCard(phoneCard);
    contacts::SyncFields fields = imported.fields;
    fields[ContactField::fieldTelephone - 1] = "138 1111 2222";
    const std::string body = uploadBody(fields, "", imported.stored, "linked-uid");
    std::vector<std::string> expected = propertiesOf(phoneCard);
    // std::replace compares whole lines and does nothing when none is equal, so a mistyped old
    // line shows up as a failed comparison at the end.
    std::replace(expected.begin(), expected.end(), std::string("UID:4b1c2d3e-phone-0001"),
                 std::string("UID:linked-uid"));
    std::replace(expected.begin(), expected.end(), std::string("TEL;TYPE=CELL:139 0000 0000"),
                 std::string("TEL;TYPE=CELL:138 1111 2222"));
    EXPECT_EQ(propertiesOf(body), expected);
}

TEST(UploadBody, AnOddUidSurvivesTheRoundTrip) {
    // The comma, the semicolon and the backslash need escaping, the colon must not end the name
    // early, and with 96 bytes the UID cannot fit on one line of 75. Both ways of building a card
    // are tried, a new one and one laid over a base.
    const std::string uid = "a,b;c\\d:e " + std::string(80, 'x') + "末尾";
    contacts::SyncFields fields;
    fields[ContactField::fieldName - 1] = "甲";
    for (const std::string& base : {std::string(), phoneCard}) {
        const std::string body = uploadBody(fields, base, {}, uid);
        expectFolded(body);
        const ServerCard again = readServerCard(body);
        ASSERT_EQ(again.problem, "") << body;
        EXPECT_EQ(again.uid, uid);
        EXPECT_EQ(again.fields[ContactField::fieldName - 1], "甲");
    }
}

TEST(PlannedHref, EncodesAllButTheUnreserved) {
    // The slash between collection and name is added when it is not there. A slash inside the UID
    // becomes %2F, so it cannot open a new path segment, and 名 is encoded byte by byte in
    // upper-case hex.
    const std::vector<std::array<std::string, 3>> cases = {
        {"/dav/ming/book/", "0d5a7c1e-0000-4000-8000-00000000000a",
         "/dav/ming/book/0d5a7c1e-0000-4000-8000-00000000000a.vcf"},
        {"/dav/ming/book", "A.b_c-9", "/dav/ming/book/A.b_c-9.vcf"},
        {"/book/", "a b/c@d%e~", "/book/a%20b%2Fc%40d%25e%7E.vcf"},
        {"/book/", "名", "/book/%E5%90%8D.vcf"},
        {"", "x", "/x.vcf"},
    };
    for (const auto& [collection, uid, href] : cases) {
        EXPECT_EQ(plannedHref(collection, uid), href);
    }
}

TEST(NewUid, IsARandomVersion4UuidInLowerCase) {
    // The 4 that opens the third group is the version, and 8, 9, a or b at the start of the fourth
    // is the variant, whose top two bits are 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int k = 0; k < 100; ++k) {
        const std::string uid = newUid();
        EXPECT_TRUE(std::regex_match(uid, form)) << uid;
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// The text in memory is read line by line as a file is.
TEST(InputTextInMemory, GivesTheLinesAsAFileDoes) {
    // CRLF counts as one line end, and a lone CR or LF as one each. The two LFs after "c" give an
    // empty line, and "d" is a line although nothing ends it, so five lines are counted.
    exchange::InputText text{std::string("a\r\nb\rc\n\nd")};
    std::vector<std::string> lines;
    for (std::string line; text.nextLine(line);) {
        lines.push_back(line);
    }
    EXPECT_THAT(lines, testing::ElementsAre("a", "b", "c", "", "d"));
    EXPECT_EQ(text.lineNumber(), 5u);
    EXPECT_FALSE(text.failed());
}

}  // namespace
