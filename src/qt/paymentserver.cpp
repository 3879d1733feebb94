/*
 * Moves payment URIs between processes and keeps them until the window can take them. A starting
 * process puts its command-line URIs in the shared saved list and tries to send them; what it
 * can't send stays there for its own window. URIs from sockets and file-open events meet in
 * receive, which fills the same list until uiReady empties it through receivedURI.
 * ipcSendCommandLine has to run before a PaymentServer exists in the process, or it would connect
 * to its own socket.
 */
#include "qt/paymentserver.h"

#include "support/util.h"

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDebug>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <memory>

namespace {

const QString VANTREL_IPC_PREFIX("quillmark:");
// The sender's waits, for the connection and for its bytes.
const int IPC_SEND_TIMEOUT_MS = 1000;
// QDataStream's count of a null string.
const quint32 NULL_STRING_BYTES = 0xFFFFFFFF;

} // namespace

// Built on first use and shared by the static hand-off, which runs before there is an object, and
// by the instance.
QStringList& PaymentServer::savedPaymentRequests()
{
    static QStringList list;
    return list;
}

QString PaymentServer::ipcServerName()
{
    // The fixed seed 0 makes two processes get the same hash for the same path.
    const QString name =
        QString("VantrelQt") + QString::number(qHash(QString::fromStdString(GetDataDir(true).string()), 0));
    // A bare name lands in /tmp, where every user can reach it.
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return name;
    return QString::fromLocal8Bit(runtimeDir) + "/" + name;
}

bool PaymentServer::ipcSendCommandLine()
{
    return ipcSendCommandLine(QCoreApplication::arguments());
}

bool PaymentServer::ipcSendCommandLine(const QStringList& args)
{
    // Index 0 is the program's name. The prefix matches in any case, so "QUILLMARK:abc" counts.
    for (int i = 1; i < args.size(); ++i)
        if (args[i].startsWith(VANTREL_IPC_PREFIX, Qt::CaseInsensitive))
            savedPaymentRequests().append(args[i]);

    const QString name = ipcServerName();
    for (const QString& strURI : savedPaymentRequests()) {
        std::unique_ptr<QLocalSocket> socket(new QLocalSocket());
        socket->connectToServer(name, QIODevice::WriteOnly);
        // The list is left as it is, so this process can release the URIs itself in uiReady.
        if (!socket->waitForConnected(IPC_SEND_TIMEOUT_MS))
            return false;

        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        // Both ends fix the same stream version, so the encoding doesn't depend on the Qt each was
        // built with.
        out.setVersion(QDataStream::Qt_4_0);
        out << strURI;
        socket->write(block);
        socket->flush();
        socket->waitForBytesWritten(IPC_SEND_TIMEOUT_MS);
        socket->disconnectFromServer();
    }
    // With no URI to send the answer is false, and the program starts normally.
    return !savedPaymentRequests().isEmpty();
}

PaymentServer::PaymentServer(QApplication* parent) : QObject(parent), saveURIs(true), uriServer(nullptr)
{
    // Installed before the early returns below, so file-open events are taken even when this
    // process doesn't listen.
    parent->installEventFilter(this);

    const QString name = ipcServerName();
    // A socket left by a crashed instance answers nobody and may go; one
    // that answers is a running instance's, which keeps its hand-offs.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(IPC_SEND_TIMEOUT_MS)) {
        probe.disconnectFromServer();
        qDebug() << tr("Cannot start quillmark: click-to-pay handler");
        return;
    }
    // A leftover socket file would make listen fail on Unix.
    QLocalServer::removeServer(name);

    uriServer = new QLocalServer(this);
    // Takes effect at listen, so it must be set first.
    uriServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!uriServer->listen(name)) {
        qDebug() << tr("Cannot start quillmark: click-to-pay handler");
        delete uriServer;
        uriServer = nullptr;
        return;
    }
    connect(uriServer, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
}

bool PaymentServer::isListening() const
{
    return uriServer && uriServer->isListening();
}

// Reads the waiting connections without blocking: the lambdas keep each one's state and run again
// as bytes arrive.
void PaymentServer::handleURIConnection()
{
    while (QLocalSocket* clientConnection = uriServer->nextPendingConnection()) {
        // A client that stays silent, breaks off or claims a huge string is
        // dropped; the window keeps running meanwhile.
        QTimer* deadline = new QTimer(clientConnection);
        deadline->setSingleShot(true);
        auto fDone = std::make_shared<bool>(false);
        // The flag is set before abort, which can emit disconnected and so enter tryRead again.
        auto drop = [clientConnection, fDone]() {
            *fDone = true;
            clientConnection->abort();
            clientConnection->deleteLater();
        };
        auto tryRead = [this, clientConnection, fDone, deadline, drop]() {
            if (*fDone || clientConnection->bytesAvailable() < 4)
                return;
            // Peeked, not read, so that a later call finds the count again when the text is still
            // incomplete.
            const QByteArray head = clientConnection->peek(4);
            const quint32 nBytes = qFromBigEndian<quint32>(head.constData());
            // UTF-16 takes two bytes a character, so an odd count is malformed.
            if (nBytes == NULL_STRING_BYTES || nBytes > MAX_URI_BYTES || nBytes % 2 != 0) {
                drop();
                return;
            }
            // "quillmark:abc" has 13 characters: the count is 26 and the whole message 30 bytes.
            if (clientConnection->bytesAvailable() < qint64(4 + nBytes))
                return;
            const QByteArray block = clientConnection->read(4 + nBytes);
            QDataStream in(block);
            in.setVersion(QDataStream::Qt_4_0);
            QString message;
            in >> message;
            deadline->stop();
            drop();
            receive(message);
        };
        connect(deadline, &QTimer::timeout, clientConnection, drop);
        connect(clientConnection, &QLocalSocket::readyRead, clientConnection, tryRead);
        // What came before the hang-up is read first.
        connect(clientConnection, &QLocalSocket::disconnected, clientConnection, [tryRead, drop, fDone]() {
            tryRead();
            if (!*fDone)
                drop();
        });
        deadline->start(URI_READ_TIMEOUT_MS);
        // Bytes that came before readyRead was connected raise no signal, so they are looked for
        // once here.
        tryRead();
    }
}

// A file-open event with a URL is consumed here; other events go on to their receiver.
bool PaymentServer::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        QFileOpenEvent* fileEvent = static_cast<QFileOpenEvent*>(event);
        if (!fileEvent->url().isEmpty()) {
            receive(fileEvent->url().toString());
            return true;
        }
    }
    return QObject::eventFilter(object, event);
}

void PaymentServer::receive(const QString& uri)
{
    if (saveURIs)
        savedPaymentRequests().append(uri);
    else
        Q_EMIT receivedURI(uri);
}

void PaymentServer::uiReady()
{
    // Switched first, so a URI that comes while the held ones are being emitted goes straight out.
    // The loop walks a copy, which a change to the shared list can't disturb.
    saveURIs = false;
    const QStringList held = savedPaymentRequests();
    savedPaymentRequests().clear();
    for (const QString& uri : held)
        Q_EMIT receivedURI(uri);
}
