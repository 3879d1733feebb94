#include "qt/vantrelgui.h"

#include "qt/clientmodel.h"
#include "qt/notificator.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>

VantrelGUI::VantrelGUI(QWidget* parent) : QMainWindow(parent), clientModel(nullptr), notificator(nullptr), label(nullptr)
{
    QString windowTitle = tr("Quillmark");
    if (GetBoolArg("-testnet", false))
        windowTitle += " " + tr("[testnet]");
    setWindowTitle(windowTitle);
    setWindowIcon(QIcon(":/icons/vantrel"));
    resize(850, 550);

    label = new QLabel(tr("Quillmark is running."), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);

    notificator = new Notificator(qApp->applicationName(), nullptr, nullptr);
    notificator->setParent(this);
}

void VantrelGUI::setClientModel(ClientModel* clientModelIn)
{
    if (clientModel)
        disconnect(clientModel, nullptr, this, nullptr);
    clientModel = clientModelIn;
    if (clientModel)
        connect(clientModel, &ClientModel::message, this,
                [this](const QString& title, const QString& text, unsigned int style) { message(title, text, style); });
}

void VantrelGUI::message(const QString& title, const QString& message, unsigned int style, bool* ret)
{
    QString strTitle = tr("Quillmark");
    QString msgType;
    if (!title.isEmpty()) {
        msgType = title;
    } else {
        switch (style) {
        case CClientUIInterface::STYLE_ERROR:
            msgType = tr("Error");
            break;
        case CClientUIInterface::STYLE_WARNING:
            msgType = tr("Warning");
            break;
        case CClientUIInterface::STYLE_INFORMATION:
            msgType = tr("Information");
            break;
        default:
            break;
        }
    }
    if (!msgType.isEmpty())
        strTitle += " - " + msgType;

    QMessageBox::Icon nMBoxIcon = QMessageBox::Information;
    Notificator::Class nNotifyIcon = Notificator::InfoClass;
    if (style & CClientUIInterface::STYLE_ERROR_ICON) {
        nMBoxIcon = QMessageBox::Critical;
        nNotifyIcon = Notificator::CriticalClass;
    } else if (style & CClientUIInterface::STYLE_WARNING_ICON) {
        nMBoxIcon = QMessageBox::Warning;
        nNotifyIcon = Notificator::WarningClass;
    }

    if (style & CClientUIInterface::STYLE_MODAL) {
        QMessageBox::StandardButtons buttons =
            QMessageBox::StandardButtons(int(style & CClientUIInterface::STYLE_BUTTON_BITS));
        if (!buttons)
            buttons = QMessageBox::Ok;
        QMessageBox mBox(nMBoxIcon, strTitle, message, buttons, this);
        const int r = mBox.exec();
        if (ret != nullptr)
            *ret = r == QMessageBox::Ok;
    } else {
        notificator->notify(nNotifyIcon, strTitle, message);
    }
}

void VantrelGUI::askFee(qint64 nFeeRequired, bool* payFee)
{
    Q_UNUSED(nFeeRequired);
    *payFee = false;
}

void VantrelGUI::handleURI(QString strURI)
{
    OutputDebugStringF("URI received: %s\n", strURI.toUtf8().constData());
}

void VantrelGUI::detectShutdown()
{
    if (ShutdownRequested())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}
