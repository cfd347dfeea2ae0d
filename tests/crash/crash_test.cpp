// A child applies a seeded random mix of adds, modifications and deletions to the real engine
// and reports each change before starting the next; the parent kills it with SIGKILL at a
// random moment, reopens the file and checks it against the acknowledged changes.
#include <signal.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "tests/support/change_log.h"

namespace {

using support::Change;
using support::recordFor;
using support::Records;
// The type number statfs gives for tmpfs on Linux.
constexpr long tmpfsMagic = 0x01021994;

// The child's side: "A tag", "M number tag" or "D number" before each change, "K" once it is
// done. One write per line; pipe writes this short are atomic.
void say(int fd, const std::string& line) {
    // The newline goes out in the same write as the text, so the parent never reads half a line. A
    // failed or short write ends the child at once with code 5.
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::_exit(5);
    }
}

// Changes the file until it is killed; it has no other normal end. Exit codes tell what went
// wrong: 2 for a file that does not open, 3 for a change the engine did not carry out, 5 for the
// pipe. It leaves by _exit, which skips the exit handlers copied from the parent by fork.
[[noreturn]] void runWriter(const std::string& path, unsigned seed, unsigned firstTag, int fd) {
    contacts::RecordEngine engine;
    if (!engine.openFile(path)) {
        std::fprintf(stderr, "writer: %s\n", engine.lastErrorText().c_str());
        ::_exit(2);
    }
    std::mt19937 random(seed);
    for (unsigned tag = firstTag;; ++tag) {
        const auto count = engine.recordCount();
        const unsigned choice = random() % 10;
        // An empty file can only be added to. Otherwise choices 0 to 4 add, 5 to 7 modify and 8 to
        // 9 delete: about 50, 30 and 20 percent.
        if (count == 0 || choice < 5) {
            say(fd, "A " + std::to_string(tag));
            if (!engine.addRecord(recordFor(tag))) {
                ::_exit(3);
            }
        } else {
            // Record numbers start at 1: with 7 records, a draw of 20 gives 20 % 7 + 1 = 7,
            // reached by skipping 6 from the first.
            const auto number = static_cast<std::int64_t>(random() % count) + 1;
            engine.goFirst();
            engine.skipRecords(number - 1);
            if (choice < 8) {
                say(fd, "M " + std::to_string(number) + " " + std::to_string(tag));
                if (!engine.modifyRecord(recordFor(tag))) {
                    ::_exit(3);
                }
            } else {
                // Deleting and purging count as one change, and the drop in the record count shows
                // that it took effect.
                say(fd, "D " + std::to_string(number));
                engine.deleteRecord();
                engine.purgeDeleted();
                if (engine.recordCount() != count - 1) {
                    ::_exit(3);
                }
            }
        }
        // Sent only after the engine's calls have returned, so each K stands for a change that
        // must survive the kill.
        say(fd, "K");
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// "M 3 17" gives number 3 and tag 17. Any kind but A and M is read as having a number only.
Change parse(const std::string& line) {
    std::istringstream in(line);
    Change change;
    in >> change.kind;
    if (change.kind == 'A') {
        in >> change.tag;
    } else if (change.kind == 'M') {
        in >> change.number >> change.tag;
    } else {
        in >> change.number;
    }
    return change;
}

// The directory must lie on a real disk for the test to mean anything. If statfs fails, the choice
// is kept as it is.
std::string scratchBase() {
    const char* chosen = std::getenv("LINGKABU_CRASH_DIR");
    std::string base = chosen != nullptr ? chosen : "/var/tmp";
    struct statfs fs {};
    if (::statfs(base.c_str(), &fs) == 0 && fs.f_type == tmpfsMagic) {
        std::fprintf(stderr, "crash: %s is tmpfs, where fsync proves nothing; using .\n",
                     base.c_str());
        base = ".";
    }
    return base;
}

// An unset or empty variable gives the fallback; otherwise the leading decimal digits count, so
// "12x" gives 12.
long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

}  // namespace

int main() {
    const long runs = envNumber("LINGKABU_CRASH_RUNS", 1000);
    const auto seed = static_cast<unsigned>(envNumber("LINGKABU_CRASH_SEED", 20240229));
    // A file lives through a chain of kills, so that later writers meet the journals that
    // earlier ones left behind; then a fresh file keeps the runs quick.
    constexpr long chainLength = 30;
    // Three draws are made per run, in a fixed order: the writer's seed, the acknowledgements to
    // wait for and the extra delay. The same seed repeats these, but not the exact moment at which
    // a kill lands.
    std::mt19937 random(seed);

    // mkdtemp replaces the X's in place, so it needs a writable array.
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/crash-XXXXXX", scratchBase().c_str());
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string path = dir + "/ming.edb";

    long acknowledged = 0, lost = 0, unopenable = 0, inFlightApplied = 0;
    Records model;
    unsigned nextTag = 1;
    for (long run = 0; run < runs; ++run) {
        // Runs 0, 30, 60 and so on start a new file. The old journal has to go as well, or it
        // would lie beside a database it does not belong to. The engine here is gone before the
        // fork, so the child opens the file with its own. Tags are not reset with the model.
        if (run % chainLength == 0) {
            std::filesystem::remove(path);
            std::filesystem::remove(path + "-journal");
            contacts::RecordEngine engine;
            if (!engine.createFile(path, contacts::contactFields())) {
                std::fprintf(stderr, "crash: %s\n", engine.lastErrorText().c_str());
                return 1;
            }
            model.clear();
        }
        const unsigned runSeed = static_cast<unsigned>(random());
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("pipe");
            return 1;
        }
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            runWriter(path, runSeed, nextTag, fds[1]);
        }
        ::close(fds[1]);
        // A random number of acknowledgements, then a random slice of the next change.
        const long waitFor = static_cast<long>(random() % 25);
        // With waitFor 0 the loop below is skipped and the kill can land even while the writer is
        // opening the file.
        const auto extra = std::chrono::microseconds(random() % 4000);
        std::string received;
        char buffer[4096];
        long acks = 0;
        while (acks < waitFor) {
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            // The writer has ended early; the check of its status below reports it.
            if (got <= 0) {
                break;
            }
            for (ssize_t k = 0; k < got; ++k) {
                // No other line contains a K, so counting bytes is enough. One read can bring
                // several, so acks may pass waitFor.
                acks += buffer[k] == 'K';
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        std::this_thread::sleep_for(extra);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Lines sent before the kill may still be in the pipe, and a K left unread would make a
        // finished change look unfinished. The loop ends because both write ends are closed by
        // now.
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        // SIGKILL does not alter the status of a child that has already exited, so a writer's own
        // failure still shows here.
        if (!WIFSIGNALED(status)) {
            std::fprintf(stderr, "crash: run %ld (seed %u): the writer ended on its own (%d)\n",
                         run, runSeed, WEXITSTATUS(status));
            return 1;
        }

        // Replays the writer's lines: an announcement is held until its K moves it into the model.
        // After "A 5", "K", "M 2 6", tag 5 is in the model and the modification stays in flight.
        std::optional<Change> inFlight;
        for (const std::string& line : lines(received)) {
            if (line == "K") {
                support::applyChange(model, *inFlight);
                inFlight.reset();
                ++acknowledged;
                ++nextTag;
            } else {
                inFlight = parse(line);
            }
        }
        // The unfinished change used up a tag too, a deletion included, so the next writer starts
        // past it.
        if (inFlight) {
            ++nextTag;
        }
        const support::Outcome outcome = support::reopen(path);
        if (!outcome.opened) {
            ++unopenable;
            std::fprintf(stderr, "crash: run %ld (seed %u): unopenable: %s\n", run, runSeed,
                         outcome.error.c_str());
            break;
        }
        // The kill may fall before or after the change in flight was committed, so the file may
        // hold it whole or not at all. Any other content fails the run.
        Records withInFlight = model;
        if (inFlight) {
            support::applyChange(withInFlight, *inFlight);
        }
        const bool matches =
            outcome.records == model || (inFlight && outcome.records == withInFlight);
        if (!matches || !outcome.walkMatchesCount || !outcome.integrityOk) {
            ++lost;
            std::fprintf(stderr,
                         "crash: run %ld (seed %u): file has %zu records, acknowledged %zu%s; "
                         "walk %s; %s\n",
                         run, runSeed, outcome.records.size(), model.size(),
                         inFlight ? " (+1 change in flight)" : "",
                         outcome.walkMatchesCount ? "ok" : "differs from recordCount",
                         outcome.error.c_str());
            break;
        }
        // The file decides what the next run in the chain starts from. Without taking the change
        // over, the model would lag one change behind.
        if (outcome.records != model) {
            ++inFlightApplied;
            model = withInFlight;
        }
    }
    // The error code keeps a failed cleanup from throwing and changing the test's result.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::printf("crash runs: %ld, changes acknowledged: %ld, lost: %ld, unopenable: %ld\n", runs,
                acknowledged, lost, unopenable);
    std::printf("crash: seed %u; %ld kills came after the change in flight had reached the file\n",
                seed, inFlightApplied);
    return lost == 0 && unopenable == 0 ? 0 : 1;
}
