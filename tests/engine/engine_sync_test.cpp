// The sync state in the contact file: the account, the links and tombstones, the streams the
// sync walks, and batches of changes that commit whole or leave nothing, with the engine's count
// and cursor following.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "contacts/record_sync.h"
#include "tests/engine/engine_test_support.h"

namespace {

using contacts::ErrorKind;
using contacts::RecordEngine;
using contacts::RecordSync;
using contacts::StoredCard;
using contacts::SyncAccount;
using contacts::SyncFields;
using contacts::SyncLink;
using contacts::SyncRecord;
using contacts::SyncTombstone;
using engine_test::queryInt;
using engine_test::runSql;
using engine_test::ScratchDirectory;

// Only the name varies, so two calls with one name give equal fields, which the tests for changes
// and for matching rely on. Indexes 4 and 6, fields 5 and 7, are blank here and are the ones tests
// fill to make a difference.
SyncFields fieldsOf(const std::string& name) {
    return {name, "经理", "翎卡公司", "", "", "010-1234", ""};
}

// The engine's own addRecord and modifyRecord are given a vector of texts, while the sync's calls
// take SyncFields.
std::vector<std::string> texts(const SyncFields& fields) {
    return {fields.begin(), fields.end()};
}

// The link of a card on the server named after the record; synced: as after a confirmed upload,
// its base the record's fields.
SyncLink linkFor(const std::string& name, bool synced = true) {
    // The record's rowid is not set here. RecordSync::addRecord fills it in and updateRecord is
    // given the rowid apart, but a caller of writeLink must set it.
    SyncLink link;
    link.uid = "uid-" + name;
    link.href = "/ab/" + name + ".vcf";
    // Without this part the link has no etag and no base: it stands for a record the server has
    // not confirmed, which counts as a local change whatever its fields are.
    if (synced) {
        link.etag = "\"e-" + name + "\"";
        link.base = "BEGIN:VCARD\r\nFN:" + name + "\r\nEND:VCARD\r\n";
        link.baseFields = fieldsOf(name);
    }
    return link;
}

// Each test has an open, empty file and one RecordSync on its engine. The two share that engine: a
// failed sync call leaves its error there, and a commit moves the engine's count and cursor.
class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("ming.edb");
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    }

    // Goes through the engine and not the sync, so the record gets no link.
    void addPlain(const std::string& name) {
        ASSERT_TRUE(engine.addRecord(texts(fieldsOf(name)))) << engine.lastErrorText();
    }

    // A record added by the sync in a batch of its own; its rowid.
    std::int64_t addLinked(const std::string& name, bool synced = true, StoredCard card = {}) {
        // The checks are EXPECT, since an ASSERT cannot stand in a function that returns a value.
        // The rowid is the one addRecord wrote into the link.
        SyncLink link = linkFor(name, synced);
        EXPECT_TRUE(sync.begin()) << engine.lastErrorText();
        EXPECT_TRUE(sync.addRecord(fieldsOf(name), card, link)) << engine.lastErrorText();
        EXPECT_TRUE(sync.commit()) << engine.lastErrorText();
        return link.record;
    }

    // One call in a batch of its own.
    void inBatch(const std::function<bool()>& call) {
        ASSERT_TRUE(sync.begin()) << engine.lastErrorText();
        // A failed ASSERT leaves this helper and not the test, and the batch it began stays open.
        ASSERT_TRUE(call()) << engine.lastErrorText();
        ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
    }

    // Reads that follow come from the file and not from what the engine held in memory. The sync
    // object is kept, as it works on whichever file its engine has open.
    void reopen() {
        engine.closeFile();
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    }

    // Starting after 0 takes in every record here, as the rowids begin at 1. The callback returns
    // true to go on; false would end the walk early.
    std::vector<std::string> localChanges() {
        std::vector<std::string> names;
        EXPECT_TRUE(sync.forEachLocalChange(0, [&](const SyncRecord& record) {
            names.push_back(record.fields[0]);
            return true;
        }));
        return names;
    }

    // Links come in the order of their records' rowids, not of their UIDs.
    std::vector<std::string> linkUids() {
        std::vector<std::string> uids;
        EXPECT_TRUE(sync.forEachLink(0, [&](const SyncLink& link) {
            uids.push_back(link.uid);
            return true;
        }));
        return uids;
    }

    // Tombstones have no record left to be ordered by, so this walk goes by UID, and the empty
    // text stands before them all.
    std::vector<std::string> tombstoneUids() {
        std::vector<std::string> uids;
        EXPECT_TRUE(sync.forEachTombstone("", [&](const SyncTombstone& tombstone) {
            uids.push_back(tombstone.uid);
            return true;
        }));
        return uids;
    }

    ScratchDirectory dir;
    std::string path;
    RecordEngine engine;
    // Built from the engine above it, so it must be declared after it. It is also destroyed first,
    // while the engine still exists.
    RecordSync sync{engine};
};

TEST_F(SyncTest, TheAccountRoundTripsAndIsForgottenWithTheLinks) {
    SyncAccount account;
    // A file without an account is no error: the read succeeds and gives the defaults, a blank
    // address and 15 minutes.
    ASSERT_TRUE(sync.readAccount(account)) << engine.lastErrorText();
    EXPECT_EQ(account.url, "");
    EXPECT_EQ(account.everyMinutes, 15);

    // Set by position, so the order follows the members of SyncAccount: the 7 is everyMinutes, the
    // first true passwordInKeyring, the last noSyncCollection. A member put in between would shift
    // the values after it.
    const SyncAccount written{"https://127.0.0.1:5232/张三/ab/",
                              "张三",
                              "通讯录",
                              7,
                              "ab01ff",
                              true,
                              "token-1",
                              "2026-12-21T01:00:00Z",
                              "收到 3 张，发出 1 张",
                              "0f6c2a4e-file",
                              "digest",
                              true};
    // These two still look at the defaults read above; the new values are not written until the
    // next statement.
    EXPECT_EQ(account.authScheme, "");
    EXPECT_FALSE(account.noSyncCollection);
    // The account is written outside a batch, and is refused inside one. The sync token and the
    // server's traits are the other way round and need an open batch.
    ASSERT_TRUE(sync.writeAccount(written)) << engine.lastErrorText();
    reopen();
    ASSERT_TRUE(sync.readAccount(account));
    EXPECT_EQ(account.url, written.url);
    EXPECT_EQ(account.user, written.user);
    EXPECT_EQ(account.displayName, written.displayName);
    EXPECT_EQ(account.everyMinutes, 7);
    EXPECT_EQ(account.certificate, written.certificate);
    EXPECT_TRUE(account.passwordInKeyring);
    EXPECT_EQ(account.syncToken, written.syncToken);
    EXPECT_EQ(account.lastSync, written.lastSync);
    EXPECT_EQ(account.lastOutcome, written.lastOutcome);
    EXPECT_EQ(account.keyringId, written.keyringId);
    EXPECT_EQ(account.authScheme, "digest");
    EXPECT_TRUE(account.noSyncCollection);
    ASSERT_TRUE(sync.begin());
    // Replaces just these two values: the token written with the account must still be there
    // afterwards.
    ASSERT_TRUE(sync.setServerTraits("basic", false));
    ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
    ASSERT_TRUE(sync.readAccount(account));
    EXPECT_EQ(account.authScheme, "basic");
    EXPECT_FALSE(account.noSyncCollection);
    EXPECT_EQ(account.syncToken, written.syncToken);

    // Leaves one link and one tombstone in the file, so that forgetting the account has both kinds
    // to clear.
    addLinked("甲");
    addLinked("乙");
    engine.goFirst();
    engine.deleteRecord();
    ASSERT_TRUE(engine.purgeDeleted());
    ASSERT_EQ(tombstoneUids().size(), 1u);
    ASSERT_TRUE(sync.forgetAccount()) << engine.lastErrorText();
    ASSERT_TRUE(sync.readAccount(account));
    EXPECT_EQ(account.url, "");
    EXPECT_EQ(account.syncToken, "");
    EXPECT_FALSE(account.passwordInKeyring);
    EXPECT_TRUE(linkUids().empty());
    EXPECT_TRUE(tombstoneUids().empty());
    EXPECT_EQ(engine.recordCount(), 1) << "the records stay";

    // With no file open the read fails as a refusal, unlike a file that merely has no account.
    engine.closeFile();
    EXPECT_FALSE(sync.readAccount(account));
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
}

TEST_F(SyncTest, LinksAreFoundByHrefAndUidAndWrittenInPlace) {
    const std::int64_t first = addLinked("甲", true, {"BEGIN:VCARD\r\n", "lingkabu-derived 1\n"});
    const std::int64_t second = addLinked("乙");
    std::optional<SyncLink> found;
    ASSERT_TRUE(sync.findByHref("/ab/甲.vcf", found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record, first);
    EXPECT_EQ(found->uid, "uid-甲");
    EXPECT_EQ(found->baseFields, fieldsOf("甲"));
    ASSERT_TRUE(sync.findByUid("uid-乙", found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record, second);
    // An unknown UID is a successful search with an empty answer. The optional still held the link
    // of 乙 from the search before, so this also shows that it is cleared.
    ASSERT_TRUE(sync.findByUid("uid-丙", found));
    EXPECT_FALSE(found);

    SyncRecord record;
    bool exists = false;
    ASSERT_TRUE(sync.readRecord(first, record, exists));
    ASSERT_TRUE(exists);
    EXPECT_EQ(record.fields, fieldsOf("甲"));
    EXPECT_EQ(record.card.derived, "lingkabu-derived 1\n");
    ASSERT_TRUE(record.link);
    EXPECT_EQ(record.link->etag, "\"e-甲\"");
    // In the same way a missing rowid is reported through the flag and not as a failure.
    ASSERT_TRUE(sync.readRecord(999, record, exists));
    EXPECT_FALSE(exists);

    // Refusals in the batch change nothing and leave it going.
    SyncLink changed = linkFor("甲");
    // The record already has a link, so this write replaces it: the walk after the reopen still
    // finds two links and not three.
    changed.record = first;
    changed.etag = "\"e-甲-2\"";
    changed.conflict = "BEGIN:VCARD\r\nFN:甲乙\r\nEND:VCARD\r\n";
    changed.conflictEtag = "\"e-甲-3\"";
    ASSERT_TRUE(sync.begin());
    ASSERT_TRUE(sync.writeLink(changed)) << engine.lastErrorText();
    SyncLink clash = linkFor("乙");
    // The UID is made unique so that only the href, which belongs to the link of 乙, can be the
    // cause of the refusal.
    clash.record = first;
    clash.uid = "uid-other";
    EXPECT_FALSE(sync.writeLink(clash)) << "another link's href";
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    SyncLink nowhere = linkFor("丙");
    nowhere.record = 999;
    EXPECT_FALSE(sync.writeLink(nowhere)) << "no such record";
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    // Written after two refusals in the same batch; finding token-2 after the reopen shows that
    // they did not end it.
    ASSERT_TRUE(sync.setSyncToken("token-2"));
    ASSERT_TRUE(sync.commit()) << engine.lastErrorText();

    reopen();
    ASSERT_TRUE(sync.findByUid("uid-甲", found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->etag, "\"e-甲-2\"");
    EXPECT_EQ(found->href, "/ab/甲.vcf");
    EXPECT_EQ(found->conflict, changed.conflict);
    EXPECT_EQ(found->conflictEtag, "\"e-甲-3\"");
    EXPECT_EQ(linkUids(), (std::vector<std::string>{"uid-甲", "uid-乙"}));
    SyncAccount account;
    ASSERT_TRUE(sync.readAccount(account));
    EXPECT_EQ(account.syncToken, "token-2");

    // Only the link is dropped. The record moves over to the unlinked ones, its card with it.
    inBatch([&] { return sync.dropLink(first); });
    std::vector<std::int64_t> unlinked;
    ASSERT_TRUE(sync.forEachUnlinked(0, [&](const SyncRecord& r) {
        unlinked.push_back(r.record);
        EXPECT_FALSE(r.link);
        EXPECT_EQ(r.card.vcard, "BEGIN:VCARD\r\n") << "the card stays with its record";
        return true;
    }));
    EXPECT_EQ(unlinked, std::vector<std::int64_t>{first});
}

// Each stream from its start, and again a page of two at a time, each page going on after the
// last record (or UID) of the one before: the same items in the same order.
TEST_F(SyncTest, EachStreamPagesInOrder) {
    // The rowids alternate: 甲 is 1, 甲外 2, 乙 3 and so on to 戊外 at 10. The linked records thus have
    // gaps between them, which paging by rowid has to step over. 丙 is linked but not synced.
    for (const char* name : {"甲", "乙", "丙", "丁", "戊"}) {
        addLinked(name, std::string(name) != "丙");
        addPlain(std::string(name) + "外");
    }
    engine.goFirst();
    // The record's name changes while its link keeps the UID, so it appears as uid-甲 among the
    // links and as 甲改 among the changes.
    ASSERT_TRUE(engine.modifyRecord(texts(fieldsOf("甲改"))));
    for (const char* name : {"乙", "丁"}) {
        // The search runs forward from the cursor, so each one starts again at the first record.
        // The deletions are marks until the purge below, which removes both records at once.
        engine.goFirst();
        ASSERT_TRUE(engine.findRecordNamed(name, [] { return true; }));
        engine.deleteRecord();
    }
    ASSERT_TRUE(engine.purgeDeleted());

    using Key = std::pair<std::int64_t, std::string>;  // where a page goes on from, and the name
    using Stream = std::function<bool(const Key& after, const std::function<bool(const Key&)>&)>;
    // Puts the four walks behind one signature so that a single loop can test them. Each passes on
    // the half of the key it continues from: the rowid for the first three, the UID for the
    // tombstones.
    const Stream records[] = {
        [&](const Key& after, const auto& each) {
            return sync.forEachLink(after.first, [&](const SyncLink& l) {
                return each(Key{l.record, l.uid});
            });
        },
        [&](const Key& after, const auto& each) {
            return sync.forEachUnlinked(after.first, [&](const SyncRecord& r) {
                return each(Key{r.record, r.fields[0]});
            });
        },
        [&](const Key& after, const auto& each) {
            return sync.forEachLocalChange(after.first, [&](const SyncRecord& r) {
                return each(Key{r.record, r.fields[0]});
            });
        },
        [&](const Key& after, const auto& each) {
            return sync.forEachTombstone(after.second, [&](const SyncTombstone& t) {
                // The rowid is a filler: this walk goes on from the UID.
                return each(Key{0, t.uid});
            });
        },
    };
    // Links lose 乙 and 丁, which were deleted. The changes are 甲改, which differs from its base, and
    // 丙, which was never synced. The tombstones are sorted by UID, so 丁 precedes 乙 although its
    // rowid was higher.
    const std::vector<std::string> expected[] = {
        {"uid-甲", "uid-丙", "uid-戊"},
        {"甲外", "乙外", "丙外", "丁外", "戊外"},
        {"甲改", "丙"},
        {"uid-丁", "uid-乙"},
    };
    for (std::size_t k = 0; k < std::size(records); ++k) {
        SCOPED_TRACE("stream " + std::to_string(k));
        std::vector<std::string> whole;
        ASSERT_TRUE(records[k](Key{0, ""}, [&](const Key& key) {
            whole.push_back(key.second);
            return true;
        }));
        EXPECT_EQ(whole, expected[k]);
        std::vector<std::string> paged;
        Key after{0, ""};
        // A full page may have more behind it, a shorter one is the last. Five unlinked records
        // come as 2, 2 and 1; the two local changes come as 2 and then an empty page, which ends
        // the loop.
        for (bool more = true; more;) {
            int taken = 0;
            ASSERT_TRUE(records[k](after, [&](const Key& key) {
                paged.push_back(key.second);
                // Remembered for each item, so that after the page it holds the last one taken.
                // The next page starts beyond it, and nothing is repeated or left out.
                after = key;
                // False on the second item stops the walk, and a walk stopped by its callback
                // still reports success.
                return ++taken < 2;
            }));
            more = taken == 2;
        }
        EXPECT_EQ(paged, expected[k]);
    }
}

// What the sync has to send: records whose fields are not their base's as the engine keeps
// them, a value of another type (stored by another tool) counting as changed even when its text
// is the base's, and links never synced.
TEST_F(SyncTest, LocalChangesAreFieldsThatDifferFromTheBase) {
    // The rowids are 同 1, 改 2, 新 3, 数 4, 空 5, 争 6 and 外 7. 同 is left as it is, to show that a
    // record equal to its base is not reported.
    addLinked("同");
    const std::int64_t modified = addLinked("改");
    addLinked("新", false);
    const std::int64_t number = addLinked("数");
    const std::int64_t empty = addLinked("空");
    const std::int64_t conflicted = addLinked("争");
    addPlain("外");
    engine.goFirst();
    // One step from the first record leads to 改.
    engine.skipRecords(1);
    SyncFields changed = fieldsOf("改");
    changed[6] = "gai@example.com";
    ASSERT_TRUE(engine.modifyRecord(texts(changed)));

    SyncRecord conflict;
    bool exists = false;
    // The stored link is read back, given a conflict and written again, so that its UID, href and
    // base stay as they were.
    ASSERT_TRUE(sync.readRecord(conflicted, conflict, exists));
    conflict.link->conflict = "BEGIN:VCARD\r\nFN:争争\r\nEND:VCARD\r\n";
    inBatch([&] { return sync.writeLink(*conflict.link); });
    engine.goLast();
    // The last record is 外, which has no link; the one before it is 争.
    engine.skipRecords(-1);
    ASSERT_EQ(engine.readField(1).text, "争");
    ASSERT_TRUE(engine.modifyRecord(texts(fieldsOf("争改"))));

    // The number's base says "12345" and the file holds the integer 12345.
    inBatch([&] {
        SyncLink link = linkFor("数");
        link.record = number;
        // Index 4 is the column f5, which is given the integer below. The base has to hold the
        // same digits, so that only the type differs.
        link.baseFields[4] = "12345";
        return sync.writeLink(link);
    });
    engine.closeFile();
    // The engine must have let the file go before another connection writes to it. The NULL is the
    // second case of its kind: it reads as an empty text, and so does its base.
    runSql(path, "UPDATE records SET f5 = 12345 WHERE rowid = " + std::to_string(number) +
                     "; UPDATE records SET f5 = NULL WHERE rowid = " + std::to_string(empty));
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();

    // In rowid order. 同 equals its base and 外 has no link, so both are absent. This walk does
    // include the record in conflict; leaving it out is for the count below.
    EXPECT_EQ(localChanges(), (std::vector<std::string>{"改", "新", "数", "空", "争改"}));
    SyncRecord read;
    ASSERT_TRUE(sync.readRecord(number, read, exists));
    EXPECT_EQ(read.fields[4], "12345") << "a number reads as its text";
    ASSERT_TRUE(sync.readRecord(empty, read, exists));
    EXPECT_EQ(read.fields[4], "");
    ASSERT_TRUE(sync.readRecord(modified, read, exists));
    EXPECT_EQ(read.fields, changed);
    // The person's change does not touch the base: it stays at the last synced fields, or the
    // difference could not be seen.
    EXPECT_EQ(read.link->baseFields, fieldsOf("改"));

    std::int64_t changes = -1;
    std::int64_t deletions = -1;
    std::int64_t conflicts = -1;
    ASSERT_TRUE(sync.countWaiting(changes, deletions, conflicts));
    // These are 改, 新, 数 and 空. 争改 differs as well, but is counted among the conflicts, so five
    // changes in the walk become 4 and 1.
    EXPECT_EQ(changes, 4) << "the conflicted record waits for the person, not the sync";
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(conflicts, 1);

    // A sync that sent the change writes the new base: nothing is left to send.
    inBatch([&] {
        SyncLink link = linkFor("改");
        link.baseFields = changed;
        // The fields are already in the file; what counts is the link, whose base now equals them.
        // That takes 改 off the list and leaves the other four.
        return sync.updateRecord(modified, changed, {}, link);
    });
    EXPECT_EQ(localChanges(), (std::vector<std::string>{"新", "数", "空", "争改"}));
}

TEST_F(SyncTest, ADeletionInTheProgramLeavesATombstoneAndOneFromTheServerNone) {
    addLinked("甲");
    const std::int64_t second = addLinked("乙");
    addPlain("丙");
    engine.goFirst();
    engine.deleteRecord();
    engine.goLast();
    engine.deleteRecord();  // never linked: nothing to tell the server
    // Removes 甲 and 丙 in one go. Only 甲 had a link, so one tombstone is expected, with the UID,
    // href and etag that its link had.
    ASSERT_TRUE(engine.purgeDeleted());
    std::vector<SyncTombstone> tombstones;
    ASSERT_TRUE(sync.forEachTombstone("", [&](const SyncTombstone& t) {
        tombstones.push_back(t);
        return true;
    }));
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0].uid, "uid-甲");
    EXPECT_EQ(tombstones[0].href, "/ab/甲.vcf");
    EXPECT_EQ(tombstones[0].etag, "\"e-甲\"");
    EXPECT_EQ(linkUids(), std::vector<std::string>{"uid-乙"});

    // The same record count and link go as with a deletion by the person, but no tombstone is
    // made: the server has deleted the card already, and telling it again would be pointless.
    inBatch([&] { return sync.removeRecord(second); });
    EXPECT_EQ(engine.recordCount(), 0);
    EXPECT_EQ(tombstoneUids(), std::vector<std::string>{"uid-甲"}) << "the server's own deletion";
    EXPECT_TRUE(linkUids().empty());

    // The step for a deletion the server has been told of; the tombstone would otherwise be
    // offered at every walk.
    inBatch([&] { return sync.dropTombstone("uid-甲"); });
    EXPECT_TRUE(tombstoneUids().empty());
    ASSERT_TRUE(sync.begin());
    EXPECT_FALSE(sync.removeRecord(second)) << "already gone";
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    // The refusal did not end the batch, so it is closed here by hand.
    sync.rollback();
}

// The count and the cursor follow the commit: the cursor stays on its record with the values
// the batch gave it, and goes where a deletion sends it when the batch removed its record.
TEST_F(SyncTest, TheCursorFollowsTheCommit) {
    std::vector<std::int64_t> rowids;
    for (const char* name : {"甲", "乙", "丙", "丁", "戊"}) {
        rowids.push_back(addLinked(name));
    }
    // The cursor is set on the third of five records, with one to be removed before it and one to
    // be added after it.
    engine.goFirst();
    engine.skipRecords(2);
    ASSERT_EQ(engine.readField(1).text, "丙");

    ASSERT_TRUE(sync.begin());
    // Three kinds of change in one batch: a removal before the cursor, new values for the record
    // under it, and an addition at the end.
    ASSERT_TRUE(sync.removeRecord(rowids[0]));
    ASSERT_TRUE(sync.updateRecord(rowids[2], fieldsOf("丙二"), {}, linkFor("丙二")));
    SyncLink added = linkFor("己");
    ASSERT_TRUE(sync.addRecord(fieldsOf("己"), {}, added));
    EXPECT_EQ(engine.readField(1).text, "丙") << "nothing moves before the commit";
    ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
    // Five less one plus one is five again. The cursor stays on its record, whose number falls
    // from 3 to 2 because 甲 stood before it.
    EXPECT_EQ(engine.recordCount(), 5);
    EXPECT_EQ(engine.recordNumber(), 2);
    EXPECT_EQ(engine.readField(1).text, "丙二");
    EXPECT_EQ(engine.diskWarningText(), "");

    // Removes the record under the cursor. The next one, 丁, moves up and takes over its number 2.
    inBatch([&] { return sync.removeRecord(rowids[2]); });
    EXPECT_EQ(engine.recordCount(), 4);
    EXPECT_EQ(engine.recordNumber(), 2);
    EXPECT_EQ(engine.readField(1).text, "丁");

    engine.goLast();
    // Here the record removed is the last, so none follows it: the cursor falls back to the new
    // last one, 戊, now number 3.
    inBatch([&] { return sync.removeRecord(added.record); });
    EXPECT_EQ(engine.recordCount(), 3);
    EXPECT_EQ(engine.recordNumber(), 3);
    EXPECT_EQ(engine.readField(1).text, "戊");

    // A mark on a record the batch removed goes with it, and never falls on the new record that
    // takes its rowid.
    engine.goLast();
    // Marks 戊 and does not purge yet, so the mark is still waiting when the batch removes the
    // record.
    engine.deleteRecord();
    SyncLink reused = linkFor("辛");
    inBatch(
        [&] { return sync.removeRecord(rowids[4]) && sync.addRecord(fieldsOf("辛"), {}, reused); });
    // 戊 had the highest rowid, so the record added after its removal gets the same one. Without
    // this equality the purge below would prove nothing.
    ASSERT_EQ(reused.record, rowids[4]);
    ASSERT_TRUE(engine.purgeDeleted());
    // The purge finds nothing to remove: 乙, 丁 and the new 辛 are all there. Had the mark stayed
    // with the rowid, 辛 would be gone and the count 2.
    EXPECT_EQ(engine.recordCount(), 3);

    // Takes out the last three records. An empty file has the record number 0, and the first
    // record added to it then becomes the current one.
    inBatch([&] {
        return sync.removeRecord(rowids[1]) && sync.removeRecord(rowids[3]) &&
               sync.removeRecord(reused.record);
    });
    EXPECT_EQ(engine.recordCount(), 0);
    EXPECT_EQ(engine.recordNumber(), 0);
    SyncLink again = linkFor("庚");
    inBatch([&] { return sync.addRecord(fieldsOf("庚"), {}, again); });
    EXPECT_EQ(engine.recordCount(), 1);
    EXPECT_EQ(engine.recordNumber(), 1);
    EXPECT_EQ(engine.readField(1).text, "庚");
}

// A batch rolled back, or ended by its RecordSync going, leaves the file as it was; while one is
// open the engine's own changes wait, and while an import is open no batch begins.
TEST_F(SyncTest, ABatchNotCommittedLeavesNothing) {
    const std::int64_t first = addLinked("甲");
    addPlain("乙");
    // Changes need an open batch, and so does a commit.
    EXPECT_FALSE(sync.setSyncToken("x"));
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused) << "no batch is open";
    EXPECT_FALSE(sync.commit());

    // Makes one change of each kind and leaves the batch open, so that both ways of ending it
    // without a commit can be tried on the same changes. The batch is a parameter because the
    // second way needs a RecordSync that goes out of scope.
    const auto change = [&](RecordSync& batch) {
        ASSERT_TRUE(batch.begin()) << engine.lastErrorText();
        SyncLink link = linkFor("丙");
        ASSERT_TRUE(batch.addRecord(fieldsOf("丙"), {"v", "d"}, link));
        ASSERT_TRUE(batch.updateRecord(first, fieldsOf("甲二"), {"v", "d"}, linkFor("甲二")));
        // The rowid after 甲 is that of 乙, added right after it.
        ASSERT_TRUE(batch.removeRecord(first + 1));
        ASSERT_TRUE(batch.setSyncToken("token"));
        ASSERT_TRUE(batch.dropLink(first));
    };
    change(sync);
    // The open batch belongs to the sync, and the engine's own changes must not slip into it. They
    // are refused with a text that says so, and an import is refused too.
    EXPECT_FALSE(engine.addRecord(texts(fieldsOf("丁"))));
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    EXPECT_NE(engine.lastErrorText().find("正在同步"), std::string::npos);
    EXPECT_FALSE(engine.beginImport());
    EXPECT_FALSE(sync.begin()) << "one batch at a time";
    SyncAccount account;
    account.url = "https://a/";
    // Refused because it is not part of a batch, though the same call works when none is open.
    EXPECT_FALSE(sync.writeAccount(account));
    sync.rollback();
    {
        // Beginning here also shows that the rollback above freed the engine. The batch ends with
        // the block, when the object is destroyed.
        RecordSync other(engine);
        change(other);
    }
    EXPECT_EQ(engine.recordCount(), 2);
    EXPECT_EQ(engine.recordNumber(), 2);
    EXPECT_EQ(engine.readField(1).text, "乙") << "the cursor is where the last change left it";
    // The checks above see the engine's own count and cursor; those below see what the file holds.
    reopen();
    EXPECT_EQ(engine.recordCount(), 2);
    EXPECT_EQ(engine_test::namesInOrder(engine), (std::vector<std::string>{"甲", "乙"}));
    EXPECT_EQ(linkUids(), std::vector<std::string>{"uid-甲"});
    ASSERT_TRUE(sync.readAccount(account));
    EXPECT_EQ(account.syncToken, "");
    // The update gave 甲 a card, so an empty one shows that the update was undone along with the
    // rest.
    engine.goFirst();
    StoredCard card;
    ASSERT_TRUE(engine.readCard(card));
    EXPECT_TRUE(card.empty());

    ASSERT_TRUE(engine.beginImport());
    EXPECT_FALSE(sync.begin());
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    // Once the import is over a batch can begin again, so the refusal was due to the import alone.
    engine.rollbackImport();
    ASSERT_TRUE(sync.begin());
    sync.rollback();
}

// A record that does not fit is refused as addRecord refuses it, and the batch goes on.
TEST_F(SyncTest, ARefusedRecordLeavesTheBatchGoing) {
    addLinked("甲");
    ASSERT_TRUE(sync.begin());
    SyncLink link = linkFor("长");
    // A name may have 60 characters and this has 61. The error text names the limit, as it does
    // for the person's own entries.
    EXPECT_FALSE(sync.addRecord(fieldsOf(std::string(61, 'x')), {}, link));
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    EXPECT_NE(engine.lastErrorText().find("最多 60 个字"), std::string::npos)
        << engine.lastErrorText();
    // Rowid 1 is 甲. Its new name has a line break, which a field may not contain.
    EXPECT_FALSE(sync.updateRecord(1, fieldsOf("一\n二"), {}, linkFor("一")));
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    EXPECT_FALSE(sync.updateRecord(999, fieldsOf("无"), {}, linkFor("无")));
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    // A link with the UID and href that 甲 already has. The refusal must keep the new record out
    // too, and the list of names at the end shows no 甲二.
    SyncLink taken = linkFor("甲");
    EXPECT_FALSE(sync.addRecord(fieldsOf("甲二"), {}, taken)) << "the UID is another record's";
    EXPECT_EQ(engine.lastError().kind, ErrorKind::refused);
    // Uses the link of the first refused call again, with fields that fit. This is why the record
    // 乙 ends up with the UID uid-长.
    ASSERT_TRUE(sync.addRecord(fieldsOf("乙"), {}, link)) << engine.lastErrorText();
    ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
    reopen();
    EXPECT_EQ(engine_test::namesInOrder(engine), (std::vector<std::string>{"甲", "乙"}));
    EXPECT_EQ(linkUids(), (std::vector<std::string>{"uid-甲", "uid-长"}));
}

// At the first sync a server card equal in its seven fields links to the first unsynced record
// of exactly those fields.
TEST_F(SyncTest, UnsyncedLinksMatchByTheirExactFields) {
    const std::int64_t first = addLinked("甲", false);
    SyncLink synced = linkFor("甲同");
    // The base is set to the record's real fields, so this link differs from the others in being
    // synced and not in its content.
    synced.baseFields = fieldsOf("甲");
    inBatch([&] { return sync.addRecord(fieldsOf("甲"), {}, synced); });  // never matched
    // A second unsynced record with the same fields as the first, to show which of two equal ones
    // is taken.
    SyncLink second = linkFor("甲二", false);
    inBatch([&] { return sync.addRecord(fieldsOf("甲"), {}, second); });
    SyncFields other = fieldsOf("甲");
    // A single field is different, which is enough to make it another record for this search.
    other[6] = "jia@example.com";
    SyncLink third = linkFor("甲三", false);
    inBatch([&] { return sync.addRecord(other, {}, third); });

    std::optional<SyncLink> found;
    ASSERT_TRUE(sync.findUnsyncedWithFields(fieldsOf("甲"), found));
    ASSERT_TRUE(found);
    // Three records have these fields. The synced one is passed over, and of the two others the
    // one with the lower rowid is chosen.
    EXPECT_EQ(found->record, first);
    ASSERT_TRUE(sync.findUnsyncedWithFields(other, found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record, third.record);
    ASSERT_TRUE(sync.findUnsyncedWithFields(fieldsOf("乙"), found));
    EXPECT_FALSE(found);

    // Once the first record has a synced link it is no longer a candidate, and the same search
    // goes on to the second. Equal cards on the server are thus each paired with a record of their
    // own.
    inBatch([&] {
        SyncLink now = linkFor("甲");
        now.record = first;
        return sync.writeLink(now);
    });
    ASSERT_TRUE(sync.findUnsyncedWithFields(fieldsOf("甲"), found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record, second.record);
}

// Files of every earlier version gain an empty sync state at their first open, after the copy
// into backups/, and keep their records and cards.
TEST(SyncUpgradeTest, EarlierVersionsGainAnEmptySyncState) {
    const struct {
        std::int64_t version;
        std::string (*make)(const ScratchDirectory&);
    } sources[] = {{1, engine_test::versionOneCopy},
                   {2, engine_test::versionTwoCopy},
                   {3, engine_test::versionThreeCopy}};
    for (const auto& source : sources) {
        SCOPED_TRACE("version " + std::to_string(source.version));
        ScratchDirectory dir;
        const std::string path = source.make(dir);
        // Only the version 3 copy is given a card, on its first record, to see that the upgrade
        // carries it over. It is written before the engine opens the file.
        if (source.version == 3) {
            runSql(path, "INSERT INTO cards SELECT min(rowid), 'v', 'd' FROM records");
        }
        RecordEngine engine;
        // The sync may be made before its engine has a file open; its calls work from the open on.
        RecordSync sync(engine);
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        EXPECT_EQ(engine.takeRepairNotice(), "");
        SyncAccount account;
        ASSERT_TRUE(sync.readAccount(account)) << engine.lastErrorText();
        EXPECT_EQ(account.url, "");
        std::vector<std::string> unlinked;
        std::string cards;
        ASSERT_TRUE(sync.forEachUnlinked(0, [&](const SyncRecord& record) {
            unlinked.push_back(record.fields[0]);
            // Joining the cards of all records shows two things at once: "v" means that the card
            // survived and that no other record gained one.
            cards += record.card.vcard;
            return true;
        }));
        EXPECT_EQ(unlinked, (std::vector<std::string>{"张三", "张三", "王五", "赵六", "孙七"}));
        EXPECT_EQ(cards, source.version == 3 ? "v" : "");
        ASSERT_TRUE(sync.begin());
        SyncLink link = linkFor("王五");
        std::int64_t rowid = 0;
        // Stops at 王五 by returning false, with its rowid left in the variable. It also shows that
        // a walk may run while a batch is open.
        ASSERT_TRUE(sync.forEachUnlinked(0, [&](const SyncRecord& record) {
            rowid = record.record;
            return record.fields[0] != "王五";
        }));
        link.record = rowid;
        // The new tables must take a link and not merely exist.
        ASSERT_TRUE(sync.writeLink(link)) << engine.lastErrorText();
        ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
        engine.closeFile();
        EXPECT_EQ(queryInt(path, "PRAGMA user_version"), contacts::recordFileVersion);
        EXPECT_EQ(queryInt(path, "SELECT count(*) FROM sync_links"), 1);
        const auto copies = contacts::listBackups(path);
        ASSERT_EQ(copies.size(), 1u);
        // The one copy still has its earlier version, so it was made before the upgrade changed
        // the file.
        EXPECT_EQ(queryInt(copies[0].path, "PRAGMA user_version"), source.version);
    }
}

// A restored copy brings its own sync state back; one of an earlier version brings none and is
// upgraded at the next open.
TEST(SyncRestoreTest, ACopyBringsItsOwnSyncState) {
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    RecordSync sync(engine);
    ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
    ASSERT_TRUE(engine.openFile(path));
    SyncLink link = linkFor("甲");
    ASSERT_TRUE(sync.begin());
    ASSERT_TRUE(sync.addRecord(fieldsOf("甲"), {}, link));
    ASSERT_TRUE(sync.commit());
    std::string copy;
    // The copy is taken while 甲 and its link are there. The deletion that follows leaves a
    // tombstone in the file alone, so the two now differ in all three.
    ASSERT_TRUE(engine.backupFile("import", copy)) << engine.lastErrorText();
    engine.goFirst();
    engine.deleteRecord();
    ASSERT_TRUE(engine.purgeDeleted());

    std::string made;
    ASSERT_TRUE(engine.restoreFromCopy(copy, made)) << engine.lastErrorText();
    // The file is opened again after the restore, and the same sync object then reads the restored
    // state.
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    std::optional<SyncLink> found;
    ASSERT_TRUE(sync.findByUid("uid-甲", found));
    EXPECT_TRUE(found) << "the copy's link is back";
    std::vector<std::string> tombstones;
    ASSERT_TRUE(sync.forEachTombstone("", [&](const SyncTombstone& t) {
        tombstones.push_back(t.uid);
        return true;
    }));
    EXPECT_TRUE(tombstones.empty()) << "and the deletion is undone with its tombstone";

    ScratchDirectory older;
    const std::string oldCopy = engine_test::versionThreeCopy(older);
    ASSERT_TRUE(engine.restoreFromCopy(oldCopy, made)) << engine.lastErrorText();
    // The restore puts the copy in place as it is. The version is read before the open, since the
    // open is what upgrades it.
    EXPECT_EQ(queryInt(path, "PRAGMA user_version"), 3);
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 5);
    ASSERT_TRUE(sync.findByUid("uid-甲", found));
    // The link of 甲 was in the file just replaced. It must not outlive it, because the five
    // records now present have nothing to do with it.
    EXPECT_FALSE(found);
    engine.closeFile();
    EXPECT_EQ(queryInt(path, "PRAGMA user_version"), contacts::recordFileVersion);
}

}  // namespace
