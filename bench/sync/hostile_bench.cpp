// The sync's peak memory and time against hostile answers at the real bounds, made by the tests'
// proxy in front of a real Radicale: an endless answer, a 1 GiB one, 200,000 hrefs, 99,000 (within
// the bound), an endless listing, deep nesting and a trickle. Each case runs in a process of its
// own, after an idle sync of the same file whose peak is the baseline. Prints one Markdown table.
//   sync_hostile_bench          every case, each in a child process
//   sync_hostile_bench CASE     that case alone, one row
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QUuid>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sync/peak_memory.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/sync_run.h"
#include "tests/sync_support/fault_proxy.h"
#include "tests/sync_support/radicale_server.h"

namespace {

using syncbench::peakKilobytes;
using syncbench::resetPeak;
using synctest::Fault;

// The root element stays open here; an answer is well-formed only when its case also gives a
// closing tag.
const QByteArray multistatus = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
const QByteArray entry =
    "<d:response><d:href>{n}.vcf</d:href><d:propstat><d:prop><d:getetag>\"{n}\"</d:getetag>"
    "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
// One block is 5 + 4,000 + 6 + 1 = 4,012 bytes, so the 1 GiB case asks for 1,073,741,824 / 4,012 =
// 267,632 whole blocks, about 2 KB short of the full size before the outer tags.
const QByteArray filler = "<d:x>" + QByteArray(4000, 'x') + "</d:x>\n";

// The name selects the case on the command line; the faults are queued in their listed order.
struct Case {
    const char* name;
    const char* what;
    std::vector<Fault> faults;
};

// A multistatus without a single response, for the multigets that follow the long href list. It
// matches REPORT as that list does, so it is queued after it.
Fault emptyMultigets() {
    Fault fault = Fault::answer(207, "REPORT");
    fault.body = multistatus + "</d:multistatus>";
    fault.headers.push_back({"Content-Type", "application/xml; charset=utf-8"});
    return fault.repeated(1000);
}

// Where generated gets no count, the body has no end. A count sets the size: 20,000,000 copies of
// a five-byte opening tag make the 100 MB of the deep case. The listing case first refuses REPORT
// with 403, to bring the sync to PROPFIND.
std::vector<Case> cases() {
    const qint64 gib = qint64(1) << 30;
    return {
        {"endless",
         "endless chunked REPORT",
         {Fault::generated(207, "REPORT", multistatus, filler)}},
        {"gib",
         "1 GiB multistatus (Content-Length)",
         {Fault::generated(207, "REPORT", multistatus, filler, gib / filler.size(),
                           "</d:multistatus>")}},
        {"hrefs",
         "200,000 hrefs in one REPORT",
         {Fault::generated(207, "REPORT", multistatus, entry, 200'000,
                           "<d:sync-token>t</d:sync-token></d:multistatus>")}},
        {"within",
         "99,000 hrefs of the address book in one REPORT (within the bound), each multiget "
         "answered empty",
         {Fault::generated(207, "REPORT", multistatus, entry, 99'000,
                           "<d:sync-token>t</d:sync-token></d:multistatus>"),
          emptyMultigets()}},
        {"listing",
         "endless PROPFIND listing",
         {Fault::answer(403, "REPORT").repeated(20),
          Fault::generated(207, "PROPFIND", multistatus, entry)}},
        {"deep",
         "20,000,000 nested elements (100 MB)",
         {Fault::generated(207, "REPORT", multistatus, "<d:x>", 20'000'000)}},
        {"trickle",
         "a trickle: one byte every 20 s",
         {Fault::generated(207, "REPORT", multistatus, " ").every(20'000)}},
    };
}

// Syncs four times with one engine and account: upload, idle baseline, hostile, honest. A failed
// hostile sync is a result for the row, so 1 is returned only when the server or proxy did not
// start.
int runCase(const Case& hostile) {
    synctest::RadicaleServer server;
    synctest::FaultProxy proxy(server.baseUrl());
    if (!server.startError().isEmpty() || !proxy.startError().isEmpty()) {
        std::fprintf(stderr, "sync_hostile_bench: %s%s\n",
                     server.startError().toStdString().c_str(),
                     proxy.startError().toStdString().c_str());
        return 1;
    }
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "sync-hostile.XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    contacts::RecordEngine engine;
    engine.createFile(dir + "/hostile.edb", contacts::contactFields());
    engine.openFile(dir + "/hostile.edb");
    std::vector<std::vector<std::string>> records;
    for (int k = 0; k < 100; ++k) {
        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "联系人" + std::to_string(k);
        records.push_back(texts);
    }
    engine.addRecords(records);
    const QUrl book = server.makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
    contacts::SyncAccount account;
    // The book is made on the server directly, but the account points at the proxy, or no fault
    // would reach the sync.
    account.url = proxy.proxied(book).toString().toStdString();
    account.user = server.user().toStdString();
    contacts::RecordSync(engine).writeAccount(account);
    cardsync::SyncRequest request;
    request.password = server.password();
    cardsync::runSync(engine, request);  // the first sync, which uploads the records

    // Drops the upload's peak, which could otherwise raise the baseline.
    resetPeak();
    cardsync::runSync(engine, request);
    const long idle = peakKilobytes();

    // Queued only now, so that the idle sync meets none of them.
    for (const Fault& fault : hostile.faults) {
        proxy.queue(fault);
    }
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    const cardsync::SyncReport report = cardsync::runSync(engine, request);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const long peak = peakKilobytes();
    // Faults left over, such as unused repeats, could otherwise answer the honest sync.
    proxy.clearFaults();
    const bool honestAfter = !cardsync::runSync(engine, request).failure;
    // Kilobytes are divided by 1,024: an idle peak of 51,200 and a peak of 61,440 print as 50, 60
    // and +10.
    std::printf("| %s | %.1f | %.0f | %.0f | %+.0f | %s | %s |\n", hostile.what, seconds,
                idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0,
                report.failure.text.toStdString().c_str(), honestAfter ? "yes" : "no");
    std::fflush(stdout);
    engine.closeFile();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::vector<Case> all = cases();
    if (argc > 1) {
        for (const Case& hostile : all) {
            if (hostile.name == std::string(argv[1])) {
                return runCase(hostile);
            }
        }
        std::fprintf(stderr, "sync_hostile_bench: no case %s\n", argv[1]);
        return 2;
    }
    std::puts(
        "| Answer | Seconds | Idle sync's peak (MB) | Peak (MB) | Above idle (MB) | Cause | "
        "Next honest sync |");
    std::puts("|---|---:|---:|---:|---:|---|---|");
    // The children write to the same output, so a header still buffered here would come out after
    // their rows.
    std::fflush(stdout);
    for (const Case& hostile : all) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(hostile.name)});
        // -1 lifts the default limit of 30 seconds, which a byte every 20 seconds soon passes.
        // Waiting also keeps the cases from running side by side and skewing each other's times.
        child.waitForFinished(-1);
    }
    return 0;
}
