/*
 * Answers user-interface signals without a window: text is written out and questions get an
 * immediate reply, so no calling thread waits for a person. Nothing here is reached through the
 * signals until noui_connect has run.
 */
#include "noui.h"

#include "support/ui_interface.h"
#include "support/util.h"

#include <cstdio>

bool noui_ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    std::string strCaption;
    switch (style) {
    case CClientUIInterface::STYLE_ERROR:
        strCaption = _("Error");
        break;
    case CClientUIInterface::STYLE_WARNING:
        strCaption = _("Warning");
        break;
    case CClientUIInterface::STYLE_INFORMATION:
        strCaption = _("Information");
        break;
    default:
        strCaption = caption;
    }
    // The message is passed as an argument, not as the format, so a percent sign in it prints
    // literally.
    OutputDebugStringF("%s: %s\n", strCaption.c_str(), message.c_str());
    fprintf(stderr, "%s: %s\n", strCaption.c_str(), message.c_str());
    return false;
}

bool noui_ThreadSafeAskFee(int64 nFeeRequired)
{
    return true;
}

void noui_InitMessage(const std::string& message)
{
    OutputDebugStringF("init message: %s\n", message.c_str());
}

void noui_connect()
{
    uiInterface.ThreadSafeMessageBox.connect(noui_ThreadSafeMessageBox);
    uiInterface.ThreadSafeAskFee.connect(noui_ThreadSafeAskFee);
    uiInterface.InitMessage.connect(noui_InitMessage);
}
