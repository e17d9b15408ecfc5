#include "BrowserControl.h"

#include "quillo/platform/numbers.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/browser.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pellam {

namespace {

constexpr qint64 kMaxLine = 64 * 1024;
// The most answer bytes a peer may leave unread before its next command runs: past it, its
// commands wait until it has read. One that meanwhile sends more than a line's worth of further
// commands asks without reading and is dropped.
constexpr qint64 kMaxPendingAnswers = 1 << 20;

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// An address to hand to the browser: not empty, no control characters.
bool plainAddress(const std::string& url)
{
    if (url.empty())
        return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The peer runs as this process's user (or root).
bool sameUser(qintptr fd)
{
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof(peer))
        return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}

} // namespace

BrowserControl::BrowserControl(std::shared_ptr<quillo::platform::Browser> browser, QObject* parent)
    : QObject(parent), browser_(std::move(browser))
{
}

BrowserControl::~BrowserControl()
{
    if (server_) {
        server_->close(); // removes the socket file
        delete server_;
    }
}

std::filesystem::path BrowserControl::socketPath()
{
    return quillo::platform::runFolder() / "Pellam.browser";
}

bool BrowserControl::listen()
{
    driver_ = browser_ ? browser_->Driver() : nullptr;
    if (!driver_)
        return false;
    const std::string path = socketPath().string();
    // The run folder holds one Pellam (the instance lock): a socket left behind by an ended one goes.
    QLocalServer::removeServer(QString::fromStdString(path));
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(path))) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    ::chmod(path.c_str(), 0600);
    connect(server_, &QLocalServer::newConnection, this, &BrowserControl::accept);
    return true;
}

void BrowserControl::accept()
{
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        if (!sameUser(peer->socketDescriptor())) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { serve(peer); });
        // Commands that waited for their peer to read its answers go on once it has.
        connect(peer, &QLocalSocket::bytesWritten, this, [this, peer] {
            if (peer->canReadLine() && peer->bytesToWrite() <= kMaxPendingAnswers)
                serve(peer);
        });
        serve(peer); // lines that came with the connection
    }
}

void BrowserControl::serve(QLocalSocket* socket)
{
    QPointer<QLocalSocket> peer(socket);
    if (serving_) {
        // A command is still running (a message box of the filter runs its own event loop): this
        // peer's lines wait until it has ended.
        QTimer::singleShot(20, this, [this, peer] {
            if (peer)
                serve(peer);
        });
        return;
    }
    serving_ = true;
    while (peer && peer->canReadLine() && peer->bytesToWrite() <= kMaxPendingAnswers) {
        QByteArray line = peer->readLine(kMaxLine + 1);
        if (!line.endsWith('\n')) {
            peer->abort(); // longer than a line may be
            break;
        }
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        const std::string answer = run(line.toStdString());
        if (!peer)
            break; // gone meanwhile
        peer->write(answer.data(), static_cast<qint64>(answer.size()));
        peer->flush();
    }
    serving_ = false;
    // A line without end, or (while its answers wait to be read) commands piling up: it asks and
    // does not read, and its answers would pile up here without end.
    if (peer && peer->bytesAvailable() > kMaxLine) {
        peer->abort();
        peer->deleteLater();
    }
}

std::string BrowserControl::run(const std::string& line)
{
    if (!driver_)
        driver_ = browser_ ? browser_->Driver() : nullptr;
    if (!driver_)
        return "error\tno browser\n";
    const auto f = fields(line);
    const std::string& command = f[0];
    auto window = [this](const std::string& text) -> std::shared_ptr<quillo::platform::DrivenWindow> {
        const std::optional<int> id = quillo::parseInteger<int>(text);
        if (!id)
            return nullptr;
        for (const auto& w : driver_->Windows())
            if (w->Id() == *id)
                return w;
        return nullptr;
    };
    if (command == "open" && f.size() == 2) {
        if (!plainAddress(f[1]))
            return "error\tbad address\n";
        auto opened = driver_->OpenTab(f[1]);
        if (!opened)
            return "error\tno browser\n";
        return "ok\t" + std::to_string(opened->Id()) + "\n";
    }
    if (command == "navigate" && f.size() == 3) {
        auto w = window(f[1]);
        if (!w)
            return "error\tno such window\n";
        if (!plainAddress(f[2]))
            return "error\tbad address\n";
        if (w->IsClosed())
            return "error\twindow closed\n";
        w->Navigate(f[2]);
        return "ok\n";
    }
    if (command == "popup" && f.size() == 3) {
        auto w = window(f[1]);
        if (!w)
            return "error\tno such window\n";
        if (!plainAddress(f[2]))
            return "error\tbad address\n";
        if (!w->OpenLinkInNewWindow(f[2]))
            return "error\twindow closed\n";
        return "ok\n";
    }
    if (command == "close" && f.size() == 2) {
        auto w = window(f[1]);
        if (!w)
            return "error\tno such window\n";
        w->Close();
        return "ok\n";
    }
    if (command == "windows" && f.size() == 1) {
        std::string out;
        for (const auto& w : driver_->Windows())
            out += "window\t" + std::to_string(w->Id()) + "\t" + (w->IsClosed() ? "closed" : "open") + "\t" +
                   w->Address() + "\n";
        return out + "end\n";
    }
    if (command == "opened" && f.size() == 1) {
        std::string out;
        for (const auto& url : driver_->OpenedAddresses())
            out += "opened\t" + url + "\n";
        return out + "end\n";
    }
    return "error\tunknown command\n";
}

} // namespace pellam
