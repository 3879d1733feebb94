// The signal hub through which the core tells or asks an attached interface.
#ifndef QUILLMARK_SUPPORT_UI_INTERFACE_H
#define QUILLMARK_SUPPORT_UI_INTERFACE_H

#include "support/compat.h"

// GCC 12 under the sanitizers takes an optional inside signals2's slot
// groups for maybe uninitialized when a slot is connected; a false positive
// of that compiler, silenced for these headers only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/signals2/last_value.hpp>
#include <boost/signals2/signal.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <string>

class uint256;

// Kind of a wallet, address-book or alert change.
enum ChangeType {
    CT_NEW = 0,
    CT_UPDATED = 1,
    CT_DELETED = 2,
};

class CClientUIInterface
{
public:
    // Style bits of a message box.
    enum MessageStyle : unsigned int {
        STYLE_WARNING_ICON = 0x00000001,
        STYLE_ERROR_ICON = 0x00000002,
        STYLE_OK_BUTTON = 0x00000400,
        STYLE_ABORT_BUTTON = 0x00040000,
        // The twelve button bits, the values of the toolkit's standard buttons.
        STYLE_BUTTON_BITS = 0x07FD4400,
        // Modal box with an answer; without it the message is a notification.
        STYLE_MODAL = 0x10000000,

        STYLE_INFORMATION = 0,
        STYLE_WARNING = STYLE_WARNING_ICON | STYLE_OK_BUTTON | STYLE_MODAL,
        STYLE_ERROR = STYLE_ERROR_ICON | STYLE_OK_BUTTON | STYLE_MODAL,
    };

    // Raising either question with no handler connected throws
    // boost::signals2::no_slots_error: the core relies on a handler.
    boost::signals2::signal<bool(const std::string& message, const std::string& caption, unsigned int style),
        boost::signals2::last_value<bool> >
        ThreadSafeMessageBox;

    boost::signals2::signal<bool(int64 nFeeRequired), boost::signals2::last_value<bool> > ThreadSafeAskFee;

    boost::signals2::signal<void(const std::string& message)> InitMessage;

    // The answer of the last connected handler, or nothing when none is connected.
    boost::signals2::signal<std::string(const char* psz)> Translate;

    boost::signals2::signal<void()> NotifyBlocksChanged;

    boost::signals2::signal<void(int newNumConnections)> NotifyNumConnectionsChanged;

    boost::signals2::signal<void(const uint256& hash, ChangeType status)> NotifyAlertChanged;
};

extern CClientUIInterface uiInterface;

#endif
