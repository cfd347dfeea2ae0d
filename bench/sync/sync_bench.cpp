// The sync's time and requests against a real Radicale on this machine: the upload of 2,000
// cards (Radicale's PUT slows as its collection grows, so more would measure the server), the
// download of 10,000 cards seeded straight into its storage, an idle sync and a sync of one change
// each way at 10,000, the same idle sync through the tests' fault proxy refusing every REPORT
// with credentials (a server without sync-collection), and the process's peak memory after each.
// Requests are those on the wire, the answered challenges among them. Prints one Markdown table,
// after a first one of what the upload of confirm-cards new cards asks of the disk: its syncs
// (fsync and fdatasync) and the time the file's work took, per card.
//   sync_bench [upload-cards] [download-cards] [confirm-cards]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/sync/disk_syncs.h"
#include "bench/sync/peak_memory.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/sync_run.h"
#include "tests/sync_support/fault_proxy.h"
#include "tests/sync_support/radicale_server.h"
#include "tests/sync_support/raw_http.h"

namespace {

using syncbench::peakKilobytes;

// The index is the ContactField number less one. Position and work unit are the same in every
// record; the rest vary with k, so record(7) has the telephone 13810000007.
std::vector<std::string> record(int k) {
    std::vector<std::string> texts(contacts::contactFieldCount);
    texts[0] = "联系人" + std::to_string(k);
    texts[1] = "工程师";
    texts[2] = "翎卡簿测试公司";
    texts[3] = "北京市海淀区中关村大街 " + std::to_string(k) + " 号";
    texts[4] = std::to_string(10000 + k);
    texts[5] = "138" + std::to_string(10000000 + k);
    texts[6] = "user" + std::to_string(k) + "@example.com";
    return texts;
}

// The UID depends on k alone, so a second card built from the same k, as main does for its change,
// is the same contact to a vCard reader. BDAY and NOTE have no counterpart among the seven contact
// fields.
QByteArray phoneCard(int k) {
    const std::string n = std::to_string(k);
    return QByteArray::fromStdString(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone Maker//Contacts 9.1//EN\r\nUID:seed-" + n +
        "\r\nFN:手机联系人" + n + "\r\nN:手机联系人" + n + ";;;;\r\nTEL;TYPE=CELL:139" +
        std::to_string(10000000 + k) + "\r\nEMAIL:p" + n +
        "@example.com\r\nBDAY:1990-01-01\r\n"
        "NOTE:从手机来的\r\nEND:VCARD\r\n");
}

// The file's work timed as it is done, on the caller's thread.
class TimedGate : public cardsync::FileGate {
  public:
    bool run(const std::function<bool()>& work, bool) override {
        QElapsedTimer clock;
        clock.start();
        const bool answer = work();
        nanoseconds += clock.nsecsElapsed();
        return answer;
    }
    bool closed() const override { return false; }
    qint64 nanoseconds = 0;
};

class Bench {
  public:
    explicit Bench(synctest::RadicaleServer& server) : server_(server) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sync-bench.XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }

    void header() {
        std::puts(
            "| Sync | Cards | Seconds | Requests | Uploaded | Downloaded | Peak memory (MB) |");
        std::puts("|---|---:|---:|---:|---:|---:|---:|");
    }

    // The first sync of a file of `cards` new records: the disk's syncs and the file's share of
    // the time (every read and change, which the gate runs), per card uploaded.
    void confirmations(int cards) {
        contacts::RecordEngine engine;
        prepare(engine, "confirm", cards);
        TimedGate gate;
        cardsync::SyncRequest request;
        request.password = server_.password();
        const long syncsBefore = syncbench::diskSyncs();
        QElapsedTimer clock;
        clock.start();
        const cardsync::SyncReport report = cardsync::runSync(engine, request, &gate);
        const double ms = clock.nsecsElapsed() / 1e6;
        const long syncs = syncbench::diskSyncs() - syncsBefore;
        const int uploaded = std::max(report.uploaded, 1);
        std::puts(
            "| Upload of new cards | Cards | Disk syncs | Syncs per card | File ms per card "
            "| Total ms per card |");
        std::puts("|---|---:|---:|---:|---:|---:|");
        std::printf("| first sync | %d | %ld | %.2f | %.2f | %.2f |\n\n", report.uploaded, syncs,
                    static_cast<double>(syncs) / uploaded, gate.nanoseconds / 1e6 / uploaded,
                    ms / uploaded);
        std::fflush(stdout);
    }
    ~Bench() { std::filesystem::remove_all(dir_); }

    // A contact file of `records` records with an account on a new address book.
    // proxy: the account goes through it to the same address book.
    QUrl prepare(contacts::RecordEngine& engine, const std::string& name, int records,
                 const synctest::FaultProxy* proxy = nullptr) {
        const std::string file = dir_ + "/" + name + ".edb";
        const auto fields = contacts::contactFields();
        engine.createFile(file, fields);
        engine.openFile(file);
        std::vector<std::vector<std::string>> batch;
        for (int k = 0; k < records; ++k) {
            batch.push_back(record(k));
        }
        if (!batch.empty()) {
            engine.addRecords(batch);
        }
        const QUrl book =
            server_.makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
        contacts::RecordSync state(engine);
        contacts::SyncAccount account;
        account.url = (proxy != nullptr ? proxy->proxied(book) : book).toString().toStdString();
        account.user = server_.user().toStdString();
        state.writeAccount(account);
        return book;
    }

    void measure(contacts::RecordEngine& engine, const char* what, int cards, bool dryRun = false) {
        cardsync::SyncRequest request;
        request.password = server_.password();
        request.dryRun = dryRun;
        QElapsedTimer clock;
        clock.start();
        const cardsync::SyncReport report = cardsync::runSync(engine, request);
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (report.failure || !report.fileFailure.empty()) {
            std::fprintf(stderr, "sync_bench: %s failed: %s%s\n", what,
                         report.failure.text.toStdString().c_str(), report.fileFailure.c_str());
        }
        std::printf("| %s | %d | %.2f | %d | %d | %d | %.0f |\n", what, cards, seconds,
                    report.requests, report.uploaded, report.downloaded, peakKilobytes() / 1024.0);
        std::fflush(stdout);
    }

    // The floor: the same number of plain PUTs, one after another, with nothing else done.
    void floor(int cards) {
        // A book apart from the one the uploads use, so these cards do not make that collection
        // larger.
        const QUrl book =
            server_.makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QElapsedTimer clock;
        clock.start();
        for (int k = 0; k < cards; ++k) {
            synctest::rawRequest("PUT", book.resolved(QUrl(QStringLiteral("floor-%1.vcf").arg(k))),
                                 phoneCard(k), {{"Content-Type", "text/vcard"}}, server_.user(),
                                 server_.password());
        }
        std::printf("| floor: plain PUTs alone | %d | %.2f | %d | | | |\n", cards,
                    clock.nsecsElapsed() / 1e9, cards);
        std::fflush(stdout);
    }

  private:
    synctest::RadicaleServer& server_;
    std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int uploads = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int downloads = argc > 2 ? std::atoi(argv[2]) : 10000;
    synctest::RadicaleServer server;
    if (!server.startError().isEmpty()) {
        std::fprintf(stderr, "sync_bench: %s\n", server.startError().toStdString().c_str());
        return 1;
    }
    const int confirmed = argc > 3 ? std::atoi(argv[3]) : 200;
    Bench bench(server);
    bench.confirmations(confirmed);
    bench.header();
    bench.floor(uploads);
    {
        contacts::RecordEngine engine;
        bench.prepare(engine, "upload", uploads);
        bench.measure(engine, "first sync, every card uploaded", uploads);
        bench.measure(engine, "idle sync", uploads);
    }
    contacts::RecordEngine engine;
    const QUrl book = bench.prepare(engine, "download", 0);
    server.seedCards(book, downloads, phoneCard);
    bench.measure(engine, "first sync, every card downloaded", downloads);
    bench.measure(engine, "idle sync", downloads);
    bench.measure(engine, "idle sync again", downloads);
    // One change each way.
    engine.goFirst();
    std::vector<std::string> texts;
    for (int k = 1; k <= engine.fieldCount(); ++k) {
        texts.push_back(engine.readField(k).text);
    }
    texts[1] = "改过的职务";
    engine.modifyRecord(texts);
    QByteArray changed = phoneCard(downloads - 1).replace("NOTE:从手机来的", "NOTE:手机上改过");
    server.putCard(book, QStringLiteral("seed-%1.vcf").arg(downloads - 1), changed);
    bench.measure(engine, "one change each way", downloads);

    // Typed here before the phone's cards came, each with the phone's number spelt otherwise: the
    // dry run, then the first sync that links every card to its namesake and sends nothing.
    {
        contacts::RecordEngine typed;
        const QUrl same = bench.prepare(typed, "namesakes", 0);
        std::vector<std::vector<std::string>> batch;
        for (int k = 0; k < downloads; ++k) {
            std::vector<std::string> texts(contacts::contactFieldCount);
            texts[0] = "手机联系人" + std::to_string(k);
            texts[5] = "+86 " + std::to_string(13910000000LL + k);
            batch.push_back(texts);
        }
        typed.addRecords(batch);
        server.seedCards(same, downloads, phoneCard);
        bench.measure(typed, "dry run before linking every card by its telephone", downloads, true);
        bench.measure(typed, "first sync, every card linked by its telephone", downloads);
        bench.measure(typed, "idle sync after the links", downloads);
    }

    // Downloaded while the proxy lets REPORT by (the multiget is one), then idle without it.
    synctest::FaultProxy proxy(server.baseUrl());
    if (!proxy.startError().isEmpty()) {
        std::fprintf(stderr, "sync_bench: %s\n", proxy.startError().toStdString().c_str());
        return 1;
    }
    contacts::RecordEngine without;
    const QUrl bare = bench.prepare(without, "without-report", 0, &proxy);
    server.seedCards(bare, downloads, phoneCard);
    bench.measure(without, "first sync through the proxy", downloads);
    proxy.queue(synctest::Fault::answer(403, QStringLiteral("REPORT")).repeated(1000000));
    bench.measure(without, "idle sync, no sync-collection", downloads);
    bench.measure(without, "idle sync again, no sync-collection", downloads);
    return 0;
}
