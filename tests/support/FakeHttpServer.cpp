/*
 * Serves scripted HTTP replies to one request per connection. accept registers each socket with an
 * empty buffer; readFrom collects bytes until the head and the whole Content-Length body are in,
 * parses them and stops listening to the socket; answer records the request, picks a reply from
 * the responder, then the queue, then a 404, and writes the head. writePiece then writes the
 * pieces one timer tick at a time, parking held ones until release, and finally marks the socket
 * answered and closes it. A socket that disconnects without that mark counts as a client abort.
 */
#include "support/FakeHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// Any status not listed still gets a reason phrase, the word "Status", so the status line stays
// well formed.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Set on a socket once the server is done with it, so its disconnect is not the client's doing.
constexpr char kAnsweredProperty[] = "fakeHttpAnswered";

} // namespace

QByteArray FakeHttpServer::Request::header(QByteArrayView name) const {
    for (const Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

int FakeHttpServer::Request::headerCount(QByteArrayView name) const {
    int count = 0;
    for (const Header &h : headers)
        count += h.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

FakeHttpServer::Reply FakeHttpServer::Reply::body(int status, const QByteArray &body,
                                                  const QByteArray &contentType) {
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", contentType}};
    reply.pieces = {{body, 0}};
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::Reply::stream(const QByteArray &body, int pieceSize,
                                                    int delayMs) {
    Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunked = true;
    // A piece size of zero or less is taken as 1. A 10-byte body with pieceSize 4 gives pieces of
    // 4, 4 and 2 bytes; an empty body gives none, so only the closing chunk is sent.
    const qsizetype step = qMax(1, pieceSize);
    for (qsizetype at = 0; at < body.size(); at += step)
        reply.pieces.append({body.mid(at, step), delayMs});
    return reply;
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen() {
    // Port 0 lets the system choose; the chosen port is kept so port() and url() still work after
    // close().
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    m_port = m_server.serverPort();
    return true;
}

quint16 FakeHttpServer::port() const {
    return m_port;
}

void FakeHttpServer::close() {
    m_server.close();
}

QUrl FakeHttpServer::url(const QString &path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void FakeHttpServer::enqueue(const Reply &reply) {
    m_queue.append(reply);
}

void FakeHttpServer::accept() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Parented to the server so any socket still open is deleted with it.
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Any disconnect before writePiece sets the answered property counts as an abort,
        // including a client that never finished sending its request.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            if (!socket->property(kAnsweredProperty).toBool()) {
                ++m_clientAborts;
                emit clientAborted();
            }
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::readFrom(QTcpSocket *socket) {
    // A socket with no buffer has already been answered; bytes arriving after that are ignored.
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return;
    buffer->append(socket->readAll());

    const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Lines are split on the line feed and trimmed, so both CRLF and bare LF endings parse.
    const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
    Request request;
    request.head = buffer->left(headEnd);
    // value() gives an empty array for a missing part, so a short request line yields empty method
    // or path rather than a crash.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or starting with one, carries no usable name and is skipped.
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // A missing or unreadable Content-Length reads as 0, so the request is answered once the head
    // is complete.
    const qsizetype length = request.header("Content-Length").toLongLong();
    // The head, its four-byte blank line and the body must all be in: with headEnd 100 and length
    // 50 the buffer needs 154 bytes.
    if (buffer->size() < headEnd + 4 + length) {
        // The body is still on its way. Room for all of it at once: appending the pieces of a
        // large body one by one would copy what came so far again and again.
        buffer->reserve(headEnd + 4 + length);
        return;
    }
    request.body = buffer->mid(headEnd + 4, length);
    // Removing the buffer and the readyRead connection makes this the only request handled on the
    // connection.
    m_buffers.erase(buffer);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    answer(socket, request);
}

void FakeHttpServer::answer(QTcpSocket *socket, const Request &request) {
    m_requests.append(request);
    // The responder is asked first for every request; a nullopt leaves the queue untouched for it.
    std::optional<Reply> answered = m_responder ? m_responder(request) : std::nullopt;
    Reply reply = answered            ? *answered
                  : m_queue.isEmpty() ? Reply::body(404, {})
                                      : m_queue.takeFirst();
    // Emitted after the request is recorded and its reply chosen, but before any byte of the reply
    // is written.
    emit requestReceived();

    qsizetype total = 0;
    for (const Piece &piece : reply.pieces)
        total += piece.bytes.size();
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const Header &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else // a dropped reply promises more than it sends
        head += "Content-Length: " + QByteArray::number(total + (reply.drop ? 100 : 0)) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    writePiece(socket, reply, 0);
}

void FakeHttpServer::release() {
    m_released = true;
    // The list is emptied before the writes run, and m_released is already set, so none of them
    // parks again; they run in the order they were held.
    for (const std::function<void()> &write : std::exchange(m_heldWrites, {}))
        write();
}

void FakeHttpServer::writePiece(QPointer<QTcpSocket> socket, Reply reply, qsizetype index) {
    // The QPointer turns null once the socket is deleted after its disconnect, which ends the
    // chain of pieces.
    if (!socket)
        return; // the client went away
    if (index == reply.pieces.size()) {
        // A dropped chunked reply omits the terminating chunk, so the client sees an unfinished
        // body.
        if (reply.chunked && !reply.drop)
            socket->write("0\r\n\r\n");
        // Set before disconnecting so the disconnected handler does not count this close as the
        // client's.
        socket->setProperty(kAnsweredProperty, true);
        socket->disconnectFromHost();
        return;
    }
    const Piece piece = reply.pieces.at(index);
    if (piece.held && !m_released) {
        // The parked closure resumes at this same index; pieces after it wait behind it.
        m_heldWrites.append([this, socket, reply, index] { writePiece(socket, reply, index); });
        return;
    }
    // Each piece is scheduled only after the previous one is written, so delays add up: three
    // pieces 10 ms apart finish after about 30 ms. A delay of 0 still waits for the event loop.
    QTimer::singleShot(piece.delayMs, this, [this, socket, reply, index, piece] {
        if (!socket)
            return;
        // An empty piece writes nothing in a chunked reply, since a zero-size chunk would end the
        // body.
        if (reply.chunked && !piece.bytes.isEmpty()) // an empty chunk would end the body
            socket->write(QByteArray::number(piece.bytes.size(), 16) + "\r\n" + piece.bytes +
                          "\r\n");
        else if (!reply.chunked)
            socket->write(piece.bytes);
        writePiece(socket, reply, index + 1);
    });
}
