#include "app/door_server.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <utility>

#include "app/door_request.h"
#include "door/door_protocol.h"

namespace app {
namespace {

// How often waiting work looks for its turn.
constexpr int dispatchMilliseconds = 50;

// A connection or the program's own work, in the order they came.
struct Waiting {
    QPointer<QLocalSocket> connection;
    std::function<void()> work;
};

class Door : public QObject {
  public:
    Door() {
        timer_.setInterval(dispatchMilliseconds);
        connect(&timer_, &QTimer::timeout, this, &Door::dispatch);
        connect(&server_, &QLocalServer::newConnection, this, &Door::accept);
    }

    bool open(const std::string& contactFile) {
        std::string failure;
        const std::string path = exchange::door::doorPath(contactFile, failure);
        if (path.empty()) {
            return false;
        }
        const QString name = QString::fromStdString(path);
        // Only the holder of the file gets here, so a socket there is a killed program's.
        QLocalServer::removeServer(name);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        return server_.listen(name);
    }

    void close() {
        server_.close();
        std::deque<Waiting> waiting = std::exchange(waiting_, {});
        for (Waiting& each : waiting) {
            if (each.work) {
                waiting_.push_back(std::move(each));
            } else if (each.connection) {
                disconnect(each.connection, nullptr, this, nullptr);
                each.connection->abort();
                each.connection->deleteLater();
            }
        }
    }

    bool isOpen() const { return server_.isListening(); }

    void queue(Waiting waiting) {
        waiting_.push_back(std::move(waiting));
        if (!timer_.isActive()) {
            timer_.start();
        }
        // At the next turn of the message loop when nothing is in the way, not a tick later:
        // the card's sync hands its work over this way, piece by piece.
        QMetaObject::invokeMethod(this, &Door::dispatch, Qt::QueuedConnection);
    }

  private:
    void accept() {
        while (QLocalSocket* connection = server_.nextPendingConnection()) {
            if (!exchange::door::peerIsSameUser(static_cast<int>(connection->socketDescriptor()))) {
                connection->abort();
                connection->deleteLater();
                continue;
            }
            // One that drops while it waits is forgotten.
            connect(connection, &QLocalSocket::disconnected, this,
                    [this, connection] { forget(connection); });
            queue({connection, {}});
        }
    }

    void forget(QLocalSocket* connection) {
        const auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
            return w.connection == connection;
        });
        if (found != waiting_.end()) {
            waiting_.erase(found);
            connection->deleteLater();
        }
    }

    // The next in line, when nothing stands over the card: a request must not start under an
    // editor, a message box or a menu, nor inside another request.
    void dispatch() {
        if (running_ || QApplication::activeModalWidget() != nullptr ||
            QApplication::activePopupWidget() != nullptr) {
            return;
        }
        std::erase_if(waiting_, [](const Waiting& w) { return !w.work && !w.connection; });
        if (waiting_.empty()) {
            timer_.stop();
            return;
        }
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        running_ = true;
        if (next.work) {
            next.work();
        } else {
            QLocalSocket& connection = *next.connection;
            disconnect(&connection, &QLocalSocket::disconnected, this, nullptr);
            serveRequest(connection);
            connection.abort();
            connection.deleteLater();
        }
        running_ = false;
        if (waiting_.empty()) {
            timer_.stop();
        }
    }

    QLocalServer server_;
    QTimer timer_;
    std::deque<Waiting> waiting_;
    bool running_ = false;
};

Door& door() {
    static Door* const instance = new Door;  // lives as long as the program: no order at exit
    return *instance;
}

}  // namespace

void openDoor(const std::string& contactFile) {
    if (!door().isOpen()) {
        door().open(contactFile);
    }
}

void closeDoor() {
    door().close();
}

bool doorIsOpen() {
    return door().isOpen();
}

void whenFree(std::function<void()> work) {
    door().queue({nullptr, std::move(work)});
}

}  // namespace app
