// The single instance for payment URIs ("quillmark:" links). A start with
// such URIs while another instance runs on the same data directory and
// network hands them to it over a local socket and exits; otherwise this
// process listens on that socket. URIs that come before the main window is
// ready (command line, the desktop's file-open events, other processes)
// are held and released in arrival order by uiReady.
//
// The socket is "VantrelQt" and the decimal qHash of the network-specific
// data directory's path, inside $XDG_RUNTIME_DIR when that is set, open to
// its owner only. One connection per URI, sender to listener: a QString in
// QDataStream version 7, that is a 32-bit big-endian byte count, then the
// text in UTF-16 big-endian; nothing is answered. The listener reads each
// connection as its bytes arrive, never waiting on the GUI thread; a count
// above MAX_URI_BYTES, the null string or a string not complete within
// URI_READ_TIMEOUT_MS drops the connection. GUI thread only.
#ifndef QUILLMARK_QT_PAYMENTSERVER_H
#define QUILLMARK_QT_PAYMENTSERVER_H

#include <QObject>
#include <QString>
#include <QStringList>

class QApplication;
class QEvent;
class QLocalServer;

// A URI's byte count above this is no URI.
static const quint32 MAX_URI_BYTES = 64 * 1024;
// How long one connection may take to deliver its URI.
static const int URI_READ_TIMEOUT_MS = 5000;

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    // Hands every payment URI of the command line to a running instance:
    // true when there was at least one and all were handed over.
    static bool ipcSendCommandLine();
    // The same over the given arguments, the program's name first.
    static bool ipcSendCommandLine(const QStringList& arguments);
    // The socket's name as both sides compute it, from the options as they
    // stand (the command line alone, before the configuration file).
    static QString ipcServerName();
    // URIs held for the main window, in arrival order.
    static QStringList& savedPaymentRequests();

    // Listens unless an instance answers on the name already; installs
    // itself as parent's event filter.
    explicit PaymentServer(QApplication* parent);

    bool isListening() const;

    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    void receivedURI(QString);

public Q_SLOTS:
    void uiReady();
    void handleURIConnection();

private:
    void receive(const QString& uri);

    bool saveURIs;
    QLocalServer* uriServer;
};

#endif
