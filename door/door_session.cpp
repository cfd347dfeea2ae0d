// One request at the door, from its Hello to its end. The program's engine holds the contact
// file; an import goes into one transaction of it that only a Finish{commit} keeps, so that any
// break in the conversation (a drop, garbage, a message out of turn) leaves the file as it was.
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "contacts/record_file_reader.h"
#include "door/card_destination.h"
#include "door/door_protocol.h"
#include "door/door_session.h"
#include "door/find_contacts.h"
#include "door/outcome_texts.h"
#include "door/secret_memory.h"

namespace exchange {

namespace {

const char* const otherVersion =
    "翎卡簿与 lingkabu-contacts 的版本不同，无法一起工作。请安装同一版本的翎卡簿。\n";

template <typename Message>
bool receiveAs(DoorChannel& channel, Message& message) {
    std::string body;
    return channel.receive(body) && door::decode(body, message);
}

template <typename Message>
bool sendMessage(DoorChannel& channel, const Message& message) {
    return channel.send(door::encode(message));
}

// The outcome box with its answer; the request is over after it either way.
void serveShow(DoorChannel& channel, DoorHost& host, std::string_view body) {
    door::Show show;
    if (door::decode(body, show)) {
        host.show(show.message);
        sendMessage(channel, door::Shown{});
    }
}

class ImportSession {
  public:
    ImportSession(DoorChannel& channel, DoorHost& host, contacts::RecordEngine& engine,
                  const StoreRules& rules)
        : channel_(channel),
          host_(host),
          rules_(rules),
          destination_(heldDestination(engine, [&host](const ImportProgress& progress) {
              return host.progress(progress);
          })) {}
    ~ImportSession() {
        if (live_) {
            destination_->abandon();
        }
    }
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    // False with what to refuse the request with.
    bool open(std::string& failure) {
        live_ = destination_->open(rules_, failure);
        return live_;
    }

    // Message after message until the request is over; anything out of place ends it.
    void serve() {
        std::string body;
        while (channel_.receive(body)) {
            switch (static_cast<door::Type>(door::typeOf(body))) {
                case door::Type::cards:
                    if (finished_ || !serveCards(body)) {
                        return;
                    }
                    break;
                case door::Type::ask:
                    if (finished_ || !serveAsk(body)) {
                        return;
                    }
                    break;
                case door::Type::finish:
                    if (finished_ || !serveFinish(body)) {
                        return;
                    }
                    break;
                case door::Type::show:
                    end();
                    serveShow(channel_, host_, body);
                    return;
                default:
                    return;
            }
        }
    }

  private:
    bool serveCards(std::string_view body) {
        door::Cards cards;
        if (!door::decode(body, cards)) {
            return false;
        }
        door::Verdicts answer;
        if (cancelled_) {
            answer.cancelled = true;
        } else if (!live_) {
            // The import has ended, rolled back: every card is told so.
            answer.verdicts.assign(cards.cards.size(),
                                   CardVerdict{CardVerdict::Kind::failed, failure_});
        } else if (std::string failure; !destination_->store(
                       cards.cards, cards.progress, answer.verdicts, answer.cancelled, failure)) {
            live_ = false;
            failure_ = std::move(failure);
            answer.verdicts.assign(cards.cards.size(),
                                   CardVerdict{CardVerdict::Kind::failed, failure_});
        } else if (answer.cancelled) {
            live_ = false;
            cancelled_ = true;
            answer.verdicts.clear();
        } else if (answer.verdicts.size() != cards.cards.size()) {
            return false;  // cannot be told to the command card by card
        } else {
            for (const CardVerdict& verdict : answer.verdicts) {
                if (verdict.kind == CardVerdict::Kind::failed) {
                    live_ = false;
                    failure_ = verdict.reason;
                }
            }
        }
        return sendMessage(channel_, answer);
    }

    bool serveAsk(std::string_view body) {
        door::Ask ask;
        if (!door::decode(body, ask)) {
            return false;
        }
        return sendMessage(channel_, door::Answer{host_.ask(ask.question)});
    }

    bool serveFinish(std::string_view body) {
        door::Finish finish;
        if (!door::decode(body, finish)) {
            return false;
        }
        door::Finished finished;
        if (live_) {
            live_ = false;
            finished.outcome = destination_->finish(finish.commit);
        } else if (!cancelled_) {
            finished.outcome = {false, 0, failure_, {}};
        }
        finished_ = true;
        const bool sent = sendMessage(channel_, finished);
        if (finish.commit && !rules_.dryRun && finished.outcome.ok &&
            finished.outcome.imported > 0) {
            host_.imported();
        }
        return sent;
    }

    // Nothing kept of an import not finished.
    void end() {
        if (live_) {
            live_ = false;
            destination_->abandon();
        }
    }

    DoorChannel& channel_;
    DoorHost& host_;
    const StoreRules rules_;
    std::unique_ptr<CardDestination> destination_;
    bool live_ = false;       // the destination holds an import that is neither kept nor dropped
    bool cancelled_ = false;  // the person cancelled it in the progress window
    bool finished_ = false;
    std::string failure_;  // why the import ended, when it did
};

// A batch of records at a time, each sent when the command asks for it, all from one read of the
// engine's open file.
void serveExport(DoorChannel& channel, DoorHost& host, contacts::RecordEngine& engine) {
    std::string body;
    if (!channel.receive(body)) {
        return;
    }
    if (door::typeOf(body) == static_cast<std::uint8_t>(door::Type::show)) {
        serveShow(channel, host, body);
        return;
    }
    if (door::NextRecords next; !door::decode(body, next)) {
        return;
    }
    door::Records batch;
    std::size_t batchBytes = 0;
    bool dropped = false;
    std::vector<contacts::FieldInfo> fields;
    contacts::EngineError error;
    const bool read = contacts::readOpenRecords(
        engine, fields,
        [&](std::span<const std::string_view> texts, const contacts::StoredCardView& card) {
            door::Record& record = batch.records.emplace_back();
            record.texts.assign(texts.begin(), texts.end());
            record.vcard = card.vcard;
            record.derived = card.derived;
            for (const std::string_view text : texts) {
                batchBytes += text.size();
            }
            batchBytes += card.vcard.size() + card.derived.size();
            if (batch.records.size() < door::batchCards && batchBytes < door::batchBytes) {
                return true;
            }
            door::NextRecords again;
            dropped = !sendMessage(channel, batch) || !receiveAs(channel, again);
            batch.records.clear();
            batchBytes = 0;
            return !dropped;
        },
        error);
    if (dropped) {
        return;
    }
    batch.end = true;
    batch.fieldCount = static_cast<std::uint32_t>(fields.size());
    if (!read) {
        batch.records.clear();
        batch.failure = failureMessage(error);
    }
    if (!sendMessage(channel, batch) || !channel.receive(body)) {
        return;
    }
    if (door::typeOf(body) == static_cast<std::uint8_t>(door::Type::show)) {
        serveShow(channel, host, body);
    }
}

void serve(DoorChannel& channel, DoorHost& host, contacts::RecordEngine& engine) {
    door::Hello hello;
    if (!receiveAs(channel, hello)) {
        return;
    }
    if (hello.version != door::protocolVersion) {
        sendMessage(channel, door::Refused{otherVersion});
        return;
    }
    // A find reads as an export does.
    host.started(
        hello.request == door::Request::exportCards || hello.request == door::Request::find,
        hello.startupId, hello.activationToken);
    if (hello.request == door::Request::exportCards) {
        if (sendMessage(channel, door::Ready{})) {
            serveExport(channel, host, engine);
        }
        return;
    }
    if (hello.request == door::Request::find) {
        door::FindRun run;
        if (sendMessage(channel, door::Ready{}) && receiveAs(channel, run)) {
            sendMessage(channel, door::FindDone{findOn(engine, run.text, run.limit)});
        }
        return;
    }
    if (hello.request == door::Request::sync) {
        door::SyncRun run;
        if (sendMessage(channel, door::Ready{}) && receiveAs(channel, run)) {
            const exchange::Outcome outcome = host.sync(run.arguments, run.password);
            wipeSecret(run.password);
            sendMessage(channel, door::SyncDone{outcome});
        }
        return;
    }
    if (hello.request == door::Request::duplicates) {
        door::SyncRun run;
        if (sendMessage(channel, door::Ready{}) && receiveAs(channel, run)) {
            sendMessage(channel, door::SyncDone{host.duplicates(run.arguments)});
        }
        return;
    }
    ImportSession session(channel, host, engine, hello.rules);
    if (std::string failure; !session.open(failure)) {
        if (failure.empty() || failure.back() != '\n') {
            failure += '\n';
        }
        sendMessage(channel, door::Refused{failure});
        return;
    }
    if (sendMessage(channel, door::Ready{})) {
        session.serve();
    }
}

}  // namespace

void serveDoorRequest(DoorChannel& channel, DoorHost& host, contacts::RecordEngine& engine) {
    // Nothing of the caller's may escape into the program's message loop: a throw here (no
    // memory for a forged batch) ends the request, rolled back, as a drop does.
    try {
        serve(channel, host, engine);
    } catch (...) {
    }
    host.ended();
}

}  // namespace exchange
