// The engine applies a seeded random mix of adds, modifications, deletions and streamed imports
// until the power goes off at a random write, sync or removal; the file is then rewritten to
// what the disk would hold, the next start is cut too (while it rolls back what it found), and a
// last start checks the file against the acknowledged changes.
// LINGKABU_POWERLOSS_RUNS sets the number of cuts (1000 by default), LINGKABU_POWERLOSS_SEED
// the seed; LINGKABU_POWERLOSS_IGNORE_SYNCS=1 makes the disk ignore syncs, and the suite fails.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "tests/powerloss/power_cut_disk.h"
#include "tests/support/change_log.h"

namespace {

using support::Change;
using support::Records;

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

struct Figures {
    long runs = 0;
    long acknowledged = 0;
    long imports = 0;  // of them, streamed imports
    long lost = 0;
    long unopenable = 0;
    long inFlightApplied = 0;
    long recoveriesCut = 0;
};

class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* chosen = std::getenv("LINGKABU_POWERLOSS_DIR");
        std::string pattern =
            std::string(chosen != nullptr ? chosen : "/tmp") + "/powerloss-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Changes until the power goes off; the acknowledged ones go into model, the one under way
// when the power went into inFlight.
void writeUntilCut(const std::string& path, unsigned seed, unsigned& nextTag, Records& model,
                   std::optional<Change>& inFlight, Figures& figures) {
    contacts::RecordEngine engine;
    if (!engine.openFile(path)) {
        ASSERT_TRUE(powerloss::powerIsOff()) << engine.lastErrorText();
        return;
    }
    std::mt19937 random(seed);
    while (!powerloss::powerIsOff()) {
        const auto count = engine.recordCount();
        const unsigned choice = random() % 10;
        Change change;
        bool done = false;
        if (choice == 9 && random() % 4 == 0) {
            // A streamed import of a few records with their cards, committed as one change.
            change = Change{'I', static_cast<std::int64_t>(random() % 40) + 1, nextTag};
            inFlight = change;
            done = engine.beginImport();
            for (std::int64_t k = 0; done && k < change.number; ++k) {
                const unsigned tag = change.tag + static_cast<unsigned>(k);
                done = engine.importRecord(support::recordFor(tag),
                                           {"card " + std::to_string(tag), "d"});
            }
            done = done && engine.commitImport();
            nextTag += static_cast<unsigned>(change.number - 1);
        } else if (count == 0 || choice < 5) {
            change = Change{'A', 0, nextTag};
            inFlight = change;
            done = engine.addRecord(support::recordFor(change.tag));
        } else {
            const auto number = static_cast<std::int64_t>(random() % count) + 1;
            engine.goFirst();
            engine.skipRecords(number - 1);
            change = Change{choice < 8 ? 'M' : 'D', number, nextTag};
            inFlight = change;
            if (change.kind == 'M') {
                done = engine.modifyRecord(support::recordFor(change.tag));
            } else {
                engine.deleteRecord();
                engine.purgeDeleted();
                done = engine.recordCount() == count - 1;
            }
        }
        ++nextTag;
        if (powerloss::powerIsOff()) {
            return;
        }
        ASSERT_TRUE(done) << "a change failed with the power on: " << engine.lastErrorText();
        support::applyChange(model, change);
        inFlight.reset();
        ++figures.acknowledged;
        figures.imports += change.kind == 'I' ? 1 : 0;
    }
}

Figures runPowerCuts(long runs, unsigned seed) {
    // A file lives through a chain of cuts, so that later starts meet what earlier cuts left.
    constexpr long chainLength = 20;
    // Each change costs about ten writes and syncs: up to some thirty changes before a cut.
    constexpr long longestRun = 300;
    std::mt19937 random(seed);
    ScratchDirectory dir;
    EXPECT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/ming.edb";
    Figures figures;
    Records model;
    unsigned nextTag = 1;
    for (long run = 0; run < runs; ++run) {
        if (run % chainLength == 0) {
            std::filesystem::remove(path);
            std::filesystem::remove(path + "-journal");
            contacts::RecordEngine engine;
            EXPECT_TRUE(engine.createFile(path, contacts::contactFields()))
                << engine.lastErrorText();
            model.clear();
        }
        ++figures.runs;
        const unsigned runSeed = static_cast<unsigned>(random());
        powerloss::arm(runSeed, 1 + static_cast<long>(runSeed % longestRun));
        std::optional<Change> inFlight;
        writeUntilCut(path, runSeed, nextTag, model, inFlight, figures);
        if (::testing::Test::HasFatalFailure()) {
            return figures;
        }
        powerloss::powerCut();

        // The next start, cut early: a rollback of a hot journal may be under way.
        powerloss::arm(runSeed + 1, 1 + static_cast<long>(random() % 40));
        contacts::RecordEngine{}.openFile(path);
        figures.recoveriesCut += powerloss::powerIsOff();
        powerloss::powerCut();

        const support::Outcome outcome = support::reopen(path);
        if (!outcome.opened) {
            ++figures.unopenable;
            ADD_FAILURE() << "run " << run << " (seed " << runSeed
                          << "): unopenable: " << outcome.error;
            return figures;
        }
        Records withInFlight = model;
        if (inFlight) {
            support::applyChange(withInFlight, *inFlight);
        }
        const bool matches =
            outcome.records == model || (inFlight && outcome.records == withInFlight);
        if (!matches || !outcome.walkMatchesCount || !outcome.integrityOk) {
            ++figures.lost;
            ADD_FAILURE() << "run " << run << " (seed " << runSeed << "): file has "
                          << outcome.records.size() << " records, acknowledged " << model.size()
                          << (inFlight ? " (+1 change in flight)" : "") << "; walk "
                          << (outcome.walkMatchesCount ? "ok" : "differs from recordCount") << "; "
                          << outcome.error;
            return figures;
        }
        if (outcome.records != model) {
            ++figures.inFlightApplied;
            model = withInFlight;
        }
    }
    return figures;
}

void print(const Figures& f, unsigned seed) {
    std::printf(
        "power-loss runs: %ld, changes acknowledged: %ld (%ld streamed imports), lost: %ld,"
        " unopenable: %ld\n",
        f.runs, f.acknowledged, f.imports, f.lost, f.unopenable);
    std::printf(
        "power-loss: seed %u%s; the change in flight survived %ld cuts; %ld restarts cut again\n",
        seed, powerloss::ignoringSyncs() ? ", syncs ignored" : "", f.inFlightApplied,
        f.recoveriesCut);
}

class PowerLoss : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { powerloss::install(); }
};

TEST_F(PowerLoss, AcknowledgedChangesSurviveEveryCut) {
    const long runs = envNumber("LINGKABU_POWERLOSS_RUNS", 1000);
    const auto seed = static_cast<unsigned>(envNumber("LINGKABU_POWERLOSS_SEED", 20240301));
    const Figures figures = runPowerCuts(runs, seed);
    print(figures, seed);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.unopenable, 0);
}

// The suite's own proof that it can see a missing sync.
TEST_F(PowerLoss, ADiskThatIgnoresSyncsLosesChanges) {
    const bool ignoring = powerloss::ignoringSyncs();
    powerloss::setIgnoreSyncs(true);
    Figures figures;
    {
        // Failures are the point here: count them instead of reporting them.
        ::testing::TestPartResultArray failures;
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        for (unsigned seed = 1; seed <= 50 && figures.lost + figures.unopenable == 0; ++seed) {
            const Figures attempt = runPowerCuts(40, seed);
            figures.lost += attempt.lost;
            figures.unopenable += attempt.unopenable;
        }
    }
    powerloss::setIgnoreSyncs(ignoring);
    EXPECT_GT(figures.lost + figures.unopenable, 0);
}

}  // namespace
