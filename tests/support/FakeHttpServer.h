#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 inside the test process. It records every request and
// answers from a queue of scripted replies: a status, headers and a body written in timed pieces
// (chunked or with Content-Length), optionally cut off midway to simulate a dropped connection.
// Every connection is closed after its reply, so each request arrives on a fresh connection.
class FakeHttpServer final : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QByteArray path;  // without the query
        QByteArray query; // without the "?"
        QList<Header> headers;
        QByteArray body;
        // The request line and the headers as they came, up to the blank line. The fields above
        // are read leniently: a bare line feed is skipped here where a real server would take
        // it for the end of the headers.
        QByteArray head;

        // The value of the first header with this name (case-insensitive), empty when missing.
        QByteArray header(QByteArrayView name) const;
        // How many headers with this name (case-insensitive) the request carried.
        int headerCount(QByteArrayView name) const;
    };

    struct Piece {
        QByteArray bytes;
        int delayMs = 0;   // waited before writing this piece
        bool held = false; // written only once release() has been called
    };

    struct Reply {
        int status = 200;
        QList<Header> headers;
        QList<Piece> pieces;
        bool chunked = false; // Transfer-Encoding: chunked, else Content-Length
        // Close the connection after the pieces, before the body is complete. Pace the pieces
        // (a delay): Qt resends a request whose connection closes before it reads the reply.
        bool drop = false;

        // A whole body with a Content-Type header, written at once.
        static Reply body(int status, const QByteArray &body,
                          const QByteArray &contentType = "application/json");
        // An event stream: `body` cut into pieces of `pieceSize` bytes, `delayMs` apart, chunked.
        static Reply stream(const QByteArray &body, int pieceSize, int delayMs = 0);
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 with a free port. Returns false when that fails.
    bool listen();
    quint16 port() const;
    // Stops listening: new connections are refused (the port stays known).
    void close();
    // http://127.0.0.1:<port> followed by `path`.
    QUrl url(const QString &path = QString()) const;

    // Replies are used in the order they were queued; once the queue is empty every request
    // gets a 404 with an empty body.
    void enqueue(const Reply &reply);
    // Answers the requests it returns a reply for, ahead of the queue: for a client that sends
    // side requests (a chat's title) whose order against the main ones is not fixed.
    using Responder = std::function<std::optional<Reply>(const Request &)>;
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    // Lets the held pieces go, now and from then on.
    void release();

    const QList<Request> &requests() const { return m_requests; }
    // How many connections the client closed before the server had finished its reply.
    int clientAborts() const { return m_clientAborts; }

signals:
    void requestReceived();
    void clientAborted();

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void writePiece(QPointer<QTcpSocket> socket, Reply reply, qsizetype index);

    QTcpServer m_server;
    QList<Reply> m_queue;
    Responder m_responder;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_clientAborts = 0;
    quint16 m_port = 0;
    bool m_released = false;
    QList<std::function<void()>> m_heldWrites;
};
