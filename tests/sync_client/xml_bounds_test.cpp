// The bounds of an XML answer, checked on its bytes whatever pieces they come in.
#include <gtest/gtest.h>

#include <QByteArray>

#include "sync/xml_bounds.h"

using cardsync::AnswerLimits;
using cardsync::XmlBounds;

namespace {

// One row of the table. The name becomes the test's suffix through the lambda at the end, so each
// must be unique and hold only characters gtest accepts in a test name.
struct BoundsCase {
    const char* name;
    QByteArray xml;
    XmlBounds::Breach breach;
};

// The rows below are built around these four numbers, sitting on a bound or one past it: 100 and
// 101 bytes of text, 1000 and 1001 of a card, 3 and 4 responses. Change one here and its rows must
// change too.
AnswerLimits small() {
    AnswerLimits limits;
    limits.textBytes = 100;
    limits.cardBytes = 1000;
    limits.depth = 6;
    limits.entries = 3;
    return limits;
}

// The open multistatus is itself the first level, so a to e inside it make six, the limit, and f
// makes the seventh.
const QByteArray start = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";

QByteArray responses(int count) {
    QByteArray out = start;
    for (int k = 0; k < count; ++k) {
        out += "<d:response><d:href>/b/" + QByteArray::number(k) + ".vcf</d:href></d:response>";
    }
    return out + "</d:multistatus>";
}

// At 1000 bytes the text is ten times textBytes, so the row passes only if address-data is
// measured against cardBytes instead. Its element is at level five, so depth does not interfere.
QByteArray card(int bytes) {
    return start + "<d:response><d:propstat><d:prop><c:address-data xmlns:c=\"urn:x\">" +
           QByteArray(bytes, 'v') + "</c:address-data></d:prop></d:propstat></d:response>";
}

class XmlBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(XmlBoundsTest, WholeAndByteByByte) {
    const BoundsCase& c = GetParam();
    XmlBounds whole(small());
    whole.feed(c.xml);
    EXPECT_EQ(whole.breach(), c.breach);
    // A fresh object, because the first has already met its breach. One byte at a time cuts every
    // tag, CDATA mark and entity in two, so state must carry over between calls to feed.
    XmlBounds bytes(small());
    for (const char b : c.xml) {
        bytes.feed(QByteArrayView(&b, 1));
    }
    EXPECT_EQ(bytes.breach(), c.breach);
    // Checked both ways: a breach must give the text that says the answer is too large, and no
    // breach must not give it.
    EXPECT_EQ(whole.breachText().startsWith(QStringLiteral("服务器的回答太大")),
              c.breach != XmlBounds::Breach::none);
}

using B = XmlBounds::Breach;
// Two 60-byte pieces around a child add up to 120 and breach in d:href, but in d:x each is held
// against 100 alone. The '<' and '>' fillers would end or open markup if the scan took them for
// such inside CDATA, a comment or an attribute.
INSTANTIATE_TEST_SUITE_P(
    Answers, XmlBoundsTest,
    ::testing::Values(
        BoundsCase{"threeResponses", responses(3), B::none},
        BoundsCase{"fourResponses", responses(4), B::entries},
        BoundsCase{"fourHrefsInOneResponse",
                   start + "<d:response><d:propstat><d:prop><c:addressbook-home-set>" +
                       "<d:href>/a</d:href><d:href>/b</d:href><d:href>/c</d:href>" +
                       "<d:href>/d</d:href></c:addressbook-home-set></d:prop></d:propstat>" +
                       "</d:response></d:multistatus>",
                   B::entries},
        BoundsCase{"nestedResponsesAreNotEntries",
                   start + "<d:x><d:response/><d:response/><d:response/><d:response/></d:x>",
                   B::none},
        BoundsCase{"sixLevels", start + "<a><b><c><d><e></e></d></c></b></a>", B::none},
        BoundsCase{"sevenLevels", start + "<a><b><c><d><e><f></f></e></d></c></b></a>", B::depth},
        BoundsCase{"emptyElementsDoNotNest", start + "<a><b><c><d><e/><e/><e/></d></c></b></a>",
                   B::none},
        BoundsCase{"textAtItsBound", start + "<d:x>" + QByteArray(100, 't') + "</d:x>", B::none},
        BoundsCase{"textOverItsBound", start + "<d:x>" + QByteArray(101, 't') + "</d:x>", B::text},
        BoundsCase{
            "aTextReadWholeCountsAroundAChild",
            start + "<d:href>" + QByteArray(60, 't') + "<d:y/>" + QByteArray(60, 't') + "</d:href>",
            B::text},
        BoundsCase{
            "elsewherePiecesCountApart",
            start + "<d:x>" + QByteArray(60, 't') + "<d:y/>" + QByteArray(60, 't') + "</d:x>",
            B::none},
        BoundsCase{"cdataIsText", start + "<d:x><![CDATA[" + QByteArray(101, '<') + "]]></d:x>",
                   B::text},
        BoundsCase{"aCardUpToItsBound", card(1000), B::none},
        BoundsCase{"aCardOverItsBound", card(1001), B::card},
        BoundsCase{"longComment", start + "<!--" + QByteArray(101, '>') + "-->", B::text},
        BoundsCase{"longAttribute", start + "<d:x a=\"" + QByteArray(101, '>') + "\"/>", B::text},
        BoundsCase{"longDeclaration",
                   "<!DOCTYPE x [<!ENTITY e \"" + QByteArray(101, 'e') + "\">]><x/>", B::text},
        BoundsCase{"shortDeclaration", "<!DOCTYPE x [<!ENTITY e \"e\">]><x>&e;</x>", B::none},
        BoundsCase{"textOutsideTheDocument", QByteArray(101, ' ') + "<x/>", B::text}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
